/*
 * Carries out the application-level calls of the sheet model by passing them to one shared
 * CCalcSession, which holds the connection to LibreOffice. Workbooks hands that same session on,
 * so workbooks, sheets and this object all reach one process. Work on windows and documents runs
 * as a lambda inside the session's Call, whose status is the answer; the process-related methods
 * only forward.
 */
#include "engine/spreadsheet/CCalcApplication.h"

#include "engine/spreadsheet/calc/CalcModel.h"

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include <vector>

namespace uno = css::uno;

CCalcApplication::CCalcApplication(std::shared_ptr<CCalcSession> session)
    : m_session(std::move(session))
{}

CCalcApplication::~CCalcApplication() = default;

SSheetStatus CCalcApplication::SetVisible(bool visible)
{
    // A headless LibreOffice has no windows to show or hide, so the frames are left alone and the
    // answer is just the session's state.
    if (m_session->Headless())
        return m_session->Check();
    return m_session->Call([&] {
        const auto frames = m_session->Desktop()->getFrames();
        const sal_Int32 count = frames->getCount();
        for (sal_Int32 i = 0; i < count; ++i) {
            uno::Reference<css::frame::XFrame> frame(frames->getByIndex(i), uno::UNO_QUERY);
            // A frame may have no container window; it is passed over so that the loop still
            // reaches the remaining frames.
            if (frame.is() && frame->getContainerWindow().is())
                frame->getContainerWindow()->setVisible(visible);
        }
    });
}

SSheetResult<std::shared_ptr<CWorkbooks>> CCalcApplication::Workbooks()
{
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
    // Each call makes a new CCalcWorkbooks; what they have in common is the session, so two of
    // them list the same open documents.
    return std::shared_ptr<CWorkbooks>(std::make_shared<CCalcWorkbooks>(m_session));
}

SSheetStatus CCalcApplication::SetUserControl(bool)
{
    // LibreOffice always outlives this object with its documents; nothing to hand over.
    return m_session->Check();
}

SSheetStatus CCalcApplication::Quit()
{
    return m_session->Quit();
}

void CCalcApplication::End()
{
    m_session->Kill();
}

SSheetStatus CCalcApplication::CloseDocuments(const QString &onlyNamed)
{
    return m_session->Call([&] {
        // The documents are gathered first and closed in a second loop, because closing one
        // changes the very collection that is being enumerated.
        std::vector<uno::Reference<css::frame::XModel>> documents;
        const auto all = m_session->Desktop()->getComponents()->createEnumeration();
        while (all->hasMoreElements()) {
            uno::Reference<css::frame::XModel> document(all->nextElement(), uno::UNO_QUERY);
            if (document.is() && (onlyNamed.isEmpty() || DocumentFullName(document) == onlyNamed))
                documents.push_back(document);
        }
        const auto dispatch = css::frame::DispatchHelper::create(m_session->Context());
        for (const auto &document : documents) {
            // Unmodified, so that closing asks nothing.
            const uno::Reference<css::util::XModifiable> modifiable(document, uno::UNO_QUERY);
            if (modifiable.is())
                modifiable->setModified(false);
            const auto controller = document->getCurrentController();
            // The close command goes to a frame, so a document without a controller gives an empty
            // reference here and is closed directly through XCloseable below. UNO_QUERY_THROW
            // there turns a document that cannot be closed into a failed call instead of a null
            // access.
            const uno::Reference<css::frame::XDispatchProvider> frame(
                controller.is() ? controller->getFrame() : nullptr, uno::UNO_QUERY);
            if (frame.is())
                dispatch->executeDispatch(frame, rtl::OUString::createFromAscii(".uno:CloseDoc"),
                                          rtl::OUString(), 0, {});
            else
                uno::Reference<css::util::XCloseable>(document, uno::UNO_QUERY_THROW)->close(true);
        }
    });
}

qint64 CCalcApplication::ProcessId() const
{
    return m_session->ProcessId();
}

qint64 CCalcApplication::OrphanProcessId() const
{
    return m_session->OrphanProcessId();
}

void CCalcApplication::EndOrphan()
{
    m_session->EndOrphan();
}

QString CCalcApplication::PipeSocket() const
{
    return m_session->PipeSocket();
}

QStringList CCalcApplication::StartNotices() const
{
    return m_session->Notices();
}
