#include "commands/CQtModalQuestions.h"

#include "commands/CCopyConnectionInfo.h"
#include "commands/CDlgConfirmRemoveFields.h"
#include "commands/CDlgGetUserData.h"
#include "commands/CDlgNewFieldName.h"
#include "commands/CDlgReconnectTime.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>

namespace {

// A window kept above all others is small and watched while it asks: its question opens just
// below it (above it near the screen's bottom), so that both stay in sight.
void PlaceBesideKeptOnTop(QWidget &dialog)
{
    const QWidget *parent = dialog.parentWidget();
    if (!parent || !parent->isVisible() ||
        !parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    const QScreen *screen = parent->screen();
    if (!screen)
        return;
    dialog.ensurePolished();
    dialog.adjustSize();
    constexpr int kGap = 8;
    const QRect beside = parent->frameGeometry();
    const QRect room = screen->availableGeometry();
    const QSize size = dialog.frameGeometry().size();
    int top = beside.bottom() + 1 + kGap;
    if (top + size.height() > room.bottom() + 1)
        top = beside.top() - kGap - size.height();
    const int left = std::clamp(beside.left(), room.left(),
                                std::max(room.left(), room.right() + 1 - size.width()));
    dialog.move(left, std::max(top, room.top()));
}

// The dialogs run on the heap: a parent that goes while one is open takes the dialog with it,
// and the answer is then what Cancel gives.
template <typename Dialog> class CRunner
{
public:
    explicit CRunner(QWidget *parent)
        : m_dialog(new Dialog(parent))
    {
        // A window kept above all others would cover its own questions, whatever the window
        // manager does with transients.
        if (parent && parent->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            m_dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    ~CRunner() { delete m_dialog.data(); }
    Dialog *operator->() const { return m_dialog; }
    /// True when the dialog ended with OK and still exists.
    bool Accepted() { return Exec() == QDialog::Accepted && m_dialog; }
    int Exec()
    {
        PlaceBesideKeptOnTop(*m_dialog);
        return m_dialog->exec();
    }
    bool Alive() const { return !m_dialog.isNull(); }

private:
    QPointer<Dialog> m_dialog;
};

QMessageBox::StandardButtons ToQt(CModalQuestions::Buttons buttons)
{
    switch (buttons) {
    case CModalQuestions::Buttons::Ok:
        return QMessageBox::Ok;
    case CModalQuestions::Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case CModalQuestions::Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case CModalQuestions::Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon ToQt(CModalQuestions::Icon icon)
{
    switch (icon) {
    case CModalQuestions::Icon::None:
        return QMessageBox::NoIcon;
    case CModalQuestions::Icon::Information:
        return QMessageBox::Information;
    case CModalQuestions::Icon::Warning:
        return QMessageBox::Warning;
    case CModalQuestions::Icon::Error:
        return QMessageBox::Critical;
    case CModalQuestions::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// What a box answers when it goes without a button: its way out, or OK when it has only that.
CModalQuestions::Answer Dismissed(CModalQuestions::Buttons buttons)
{
    switch (buttons) {
    case CModalQuestions::Buttons::Ok:
        return CModalQuestions::Answer::Ok;
    case CModalQuestions::Buttons::YesNo:
        return CModalQuestions::Answer::No;
    case CModalQuestions::Buttons::OkCancel:
    case CModalQuestions::Buttons::YesNoCancel:
        break;
    }
    return CModalQuestions::Answer::Cancel;
}

} // namespace

CQtModalQuestions::CQtModalQuestions(QWidget *parent)
    : m_parent(parent)
{}

QWidget *CQtModalQuestions::Parent() const
{
    if (auto *owner = qobject_cast<QWidget *>(Owner()))
        return owner->window();
    return m_parent;
}

CModalQuestions::Answer CQtModalQuestions::Message(const QString &text, const QString &caption,
                                                   Buttons buttons, Icon icon)
{
    return DetailedMessage(text, QString(), caption, buttons, icon);
}

CModalQuestions::Answer CQtModalQuestions::DetailedMessage(const QString &text,
                                                           const QString &informative,
                                                           const QString &caption, Buttons buttons,
                                                           Icon icon)
{
    CRunner<QMessageBox> box(Parent());
    box->setIcon(ToQt(icon));
    box->setWindowTitle(caption);
    box->setText(text);
    box->setInformativeText(informative);
    box->setStandardButtons(ToQt(buttons));
    box->setDefaultButton(buttons == Buttons::Ok || buttons == Buttons::OkCancel
                              ? QMessageBox::Ok
                              : QMessageBox::Yes);
    box.Exec();
    if (!box.Alive())
        return Dismissed(buttons);
    switch (box->standardButton(box->clickedButton())) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Dismissed(buttons);
    }
}

QString CQtModalQuestions::ChooseFile(const SFileRequest &request)
{
    CRunner<QFileDialog> dialog(Parent());
    // Our own dialog, not the desktop's: only there can a filter's label differ from what it
    // matches.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(request.title);
    dialog->setAcceptMode(request.forLoading ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(request.forLoading ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite,
                      request.forLoading || !request.confirmReplace);
    dialog->setDefaultSuffix(request.defaultExtension);
    if (!request.startFolder.isEmpty())
        dialog->setDirectory(request.startFolder);

    if (!request.filters.isEmpty()) {
        // The dialog reads a filter's patterns out of the parentheses of its text, and would
        // match "All Files (*.*)" only to names with a dot (and turn "a.cfg" into "a.*" when it is
        // chosen). So it gets texts built from the filter's own patterns, and its list of types
        // shows the labels in their place.
        QStringList texts;
        for (const SFilter &filter : request.filters) {
            const QString patterns =
                filter.patterns.isEmpty() ? QStringLiteral("*") : filter.patterns.join(u' ');
            texts.append(filter.label + QStringLiteral(" (") + patterns + u')');
        }
        dialog->setNameFilters(texts);
        dialog->selectNameFilter(texts.first());
        if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < types->count() && i < request.filters.size(); ++i)
                types->setItemText(i, request.filters[i].label);
        }
    }
    if (!request.proposedName.isEmpty())
        dialog->selectFile(request.proposedName);

    if (!dialog.Accepted())
        return QString();
    const QStringList chosen = dialog->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

std::optional<CModalQuestions::SUserDataAnswers>
CQtModalQuestions::GetUserData(const SUserDataRequest &request)
{
    CRunner<CDlgGetUserData> dialog(Parent());
    dialog->SetTitle(request.title);
    dialog->SetMessage1(request.firstMessage);
    dialog->SetMessage2(request.secondMessage);
    dialog->ShowAnswer1(request.showFirst);
    dialog->ShowAnswer2(request.showSecond);
    dialog->ShowAnswer3(request.showThird);
    dialog->HideAnswer1Text(request.hideFirst);
    if (!dialog.Accepted())
        return std::nullopt;
    return SUserDataAnswers{dialog->GetAnswer1(), dialog->GetAnswer2(), dialog->GetAnswer3()};
}

std::optional<QString> CQtModalQuestions::AskFieldName(const QString &name)
{
    CRunner<CDlgNewFieldName> dialog(Parent());
    dialog->SetName(name);
    if (!dialog.Accepted())
        return std::nullopt;
    return dialog->GetName();
}

int CQtModalQuestions::AskReconnectTime(int choice)
{
    CRunner<CDlgReconnectTime> dialog(Parent());
    dialog->SetChoice(choice);
    dialog.Accepted();
    return dialog.Alive() ? dialog->GetChoice() : choice;
}

bool CQtModalQuestions::ConfirmRemoveFields()
{
    CRunner<CDlgConfirmRemoveFields> dialog(Parent());
    return dialog.Accepted();
}

std::optional<int> CQtModalQuestions::AskCopySource()
{
    CRunner<CCopyConnectionInfo> dialog(Parent());
    if (!dialog.Accepted())
        return std::nullopt;
    return dialog->GetSourceIndex();
}
