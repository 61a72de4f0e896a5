/*
 * Carries out the file commands on the slot list and settings: it reads, writes, resets and
 * remembers a configuration. Load and start-up go through ReadConfigFile, New and Save As through
 * WriteConfigFile, and both record the file name with WriteLastConfigName once they succeed, which
 * is where StartUp finds it the next time. All of them share m_fileName, which is empty while the
 * configuration is unnamed; ResetSlots empties it together with the slots.
 */
#include "config/CConfiguration.h"

#include "config/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Without its dot, because PromptConfigFile puts "*." before it for the filter and also passes it
// on as the default extension.
const QString kConfigExtension = QStringLiteral("bin");
const QString kConfigProposedName = QStringLiteral("Config");

// The new file replaces the target by a rename, which would also replace a file the operator
// made read-only; refuse that as opening it for writing would.
bool OpenForWriting(QSaveFile &file, const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // A target that does not exist yet passes; whether its folder takes a new file shows only when
    // the save file is opened.
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly);
}

// Why a file cannot be opened for writing, for the operator; empty for no name at all.
QString WriteRefusal(const QString &path)
{
    // WriteConfigFile shows no message for an empty reason and goes straight to the save dialog.
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    const QString name = QDir::toNativeSeparators(info.absoluteFilePath());
    // The tests run from the folder inwards. The last text is reached by elimination: the folder
    // exists and the target is neither a folder nor a read-only file.
    if (!info.dir().exists())
        return QStringLiteral("The settings cannot be saved as %1: the folder %2 does not exist.")
            .arg(name, folder);
    if (info.exists() && !info.isFile())
        return QStringLiteral("The settings cannot be saved as %1: it is a folder.").arg(name);
    if (info.exists() && !info.isWritable())
        return QStringLiteral("The settings cannot be saved as %1: the file is read-only.")
            .arg(name);
    return QStringLiteral("The settings cannot be saved as %1: the folder %2 cannot be written "
                          "to.")
        .arg(name, folder);
}

bool IsSymbolicLink(const QString &path)
{
    struct stat info = {};
    // lstat looks at the link itself, where stat would follow it and report the target. A path
    // that does not exist counts as no link.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

CConfiguration::CConfiguration(CModalQuestions &questions)
    : m_questions(questions)
{}

bool CConfiguration::ReadConfigFile(const QString &path)
{
    // m_lastRead is kept for failures too: LoadCommand reads the status from it to tell a reset
    // from a refusal.
    m_lastRead = LoadConfigFile(path, m_slots, m_settings);
    if (m_lastRead.status == SConfigParseResult::Status::CannotOpen) {
        ResetSlots();
        return false;
    }
    if (!m_lastRead.ok())
        return false;
    if (!m_lastRead.warning.isEmpty())
        m_questions.Message(m_lastRead.warning, QStringLiteral("Configuration File"),
                            CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Warning);
    // The name changes only after a successful read, so a refused file leaves the previous name in
    // place.
    m_fileName = path;
    WriteLastConfigName();
    return true;
}

bool CConfiguration::WriteConfigFile(const QString &path)
{
    // The bytes are made once, before any dialog, so whichever file is finally chosen gets the
    // same content.
    const QByteArray bytes = ConfigFileBytes(m_slots, m_settings);

    QString target = path;
    QSaveFile file;
    while (!OpenForWriting(file, target)) {
        // Without a reason the save dialog would just come back, as if nothing had been chosen.
        if (const QString why = WriteRefusal(target); !why.isEmpty())
            m_questions.Message(why, QStringLiteral("Select File to Save"),
                                CModalQuestions::Buttons::Ok, CModalQuestions::Icon::Warning);
        target = PromptConfigFile(false, kConfigExtension, kConfigProposedName);
        if (target.isEmpty())
            return false;
    }
    // commit puts the new file in place of the target and runs only after a complete write; a
    // short write skips it, and the old file stays as it was.
    const bool written = file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        file.cancelWriting();
        return false;
    }
    // target may differ from path when the operator had to choose again; the file really written
    // becomes the current one.
    m_fileName = target;
    WriteLastConfigName();
    return true;
}

QString CConfiguration::PromptConfigFile(bool forLoading, const QString &extension,
                                         const QString &proposedName)
{
    CModalQuestions::SFileRequest request;
    request.forLoading = forLoading;
    request.title =
        forLoading ? QStringLiteral("Select File to Load") : QStringLiteral("Select File to Save");
    // With the extension "bin" the first filter reads "BIN Files (*.bin)".
    request.filters = {
        {extension.toUpper() + QStringLiteral(" Files (*.") + extension + QLatin1Char(')'),
         {QStringLiteral("*.") + extension}},
        {QStringLiteral("All Files (*.*)"), {QStringLiteral("*")}},
    };
    request.defaultExtension = extension;
    request.proposedName = proposedName;
    // Only saving can overwrite a file, so only then is the operator asked to confirm.
    request.confirmReplace = !forLoading;
    request.startFolder = StartFolder();
    return m_questions.ChooseFile(request);
}

QString CConfiguration::StartFolder() const
{
    // The folder of the current file may have gone since, for example with a removed drive; then
    // the data folder serves instead.
    if (!m_fileName.isEmpty()) {
        const QFileInfo current(m_fileName);
        if (current.dir().exists())
            return current.absolutePath();
    }
    QString folder = GetDataFolder();
    // Drops one trailing slash, so "/data/" becomes "/data"; the length test keeps the root folder
    // "/" whole.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

QString CConfiguration::LastConfigPath() const
{
    // No separator is added here, so this relies on the data folder's text ending with one.
    return GetDataFolder() + QLatin1String(kLastConfigFileName);
}

bool CConfiguration::ReadLastConfigName()
{
    // Cleared first, so that every failure below leaves the configuration unnamed.
    m_fileName.clear();
    const QString path = LastConfigPath();
    QString why;
    const int fd = OpenDataFile(path, O_RDONLY, why);
    if (fd < 0) {
        // A missing file is the normal case before anything was remembered and gives no warning.
        // errno must be tested before another call can change it.
        if (errno != ENOENT)
            qWarning("%s is not read: %s", qPrintable(path), qPrintable(why));
        return false;
    }
    QFile file;
    // Once opened, the QFile closes the descriptor itself; when open fails, the descriptor still
    // belongs to this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QByteArray name = file.readAll();
    if (const qsizetype zero = name.indexOf('\0'); zero >= 0)
        name.truncate(zero);
    // The name is 8-bit text like every file name the configuration holds.
    m_fileName = QFile::decodeName(name);
    return true;
}

bool CConfiguration::WriteLastConfigName()
{
    if (m_fileName.isEmpty())
        return false;
    const QString path = LastConfigPath();
    if (IsSymbolicLink(path)) {
        m_questions.Message(
            QStringLiteral("%1 is a symbolic link. Ponderix does not write through it; remove it "
                           "so that the configuration is remembered.")
                .arg(path),
            QStringLiteral("Configuration"), CModalQuestions::Buttons::Ok,
            CModalQuestions::Icon::Warning);
        return false;
    }
    return WriteDataFile(path, QFile::encodeName(m_fileName));
}

void CConfiguration::ResetSlots()
{
    // Each Append makes its slot current, so the cursor ends on the last one (position 99 with 100
    // slots). NewCommand and StartUp therefore move it back to the first.
    m_fileName.clear();
    m_slots.Clear();
    for (int i = 0; i < m_slotCount; ++i)
        m_slots.Append();
}

CConfiguration::Outcome CConfiguration::NewCommand(const std::function<void()> &refresh)
{
    ResetSlots();
    m_slots.MoveFirst();
    if (refresh)
        refresh();
    // The name is already empty here, so the dialog opens in the data folder. Cancelling it does
    // not bring the old slots back, hence SlotsReplaced in either case.
    SaveAsCommand();
    return Outcome::SlotsReplaced;
}

CConfiguration::Outcome CConfiguration::LoadCommand()
{
    const QString path = PromptConfigFile(true, kConfigExtension, kConfigProposedName);
    if (path.isEmpty())
        return Outcome::Unchanged;
    if (ReadConfigFile(path))
        return Outcome::Loaded;
    // ReadConfigFile has already reset the slots when the file could not be opened, so the window
    // must refresh although loading failed.
    return m_lastRead.status == SConfigParseResult::Status::CannotOpen ? Outcome::SlotsReplaced
                                                                       : Outcome::Unchanged;
}

CConfiguration::Outcome CConfiguration::SaveAsCommand()
{
    const QString path = PromptConfigFile(false, kConfigExtension, kConfigProposedName);
    if (path.isEmpty())
        return Outcome::Unchanged;
    WriteConfigFile(path);
    return Outcome::Unchanged;
}

void CConfiguration::StartUp()
{
    ReadLastConfigName();
    // The argument is m_fileName itself, so a reset inside ReadConfigFile empties path too;
    // nothing there uses it afterwards. The ResetSlots here matters for a refused file, whose name
    // would otherwise stay current over default slots.
    if (!ReadConfigFile(m_fileName))
        ResetSlots();
    m_slots.MoveFirst();
}
