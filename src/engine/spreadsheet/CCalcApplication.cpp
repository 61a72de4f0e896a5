#include "CCalcApplication.h"

#include "calc/CalcModel.h"

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XFrames.hpp>

namespace uno = css::uno;

CCalcApplication::CCalcApplication(std::shared_ptr<CCalcSession> session)
    : m_session(std::move(session))
{}

CCalcApplication::~CCalcApplication() = default;

SSheetStatus CCalcApplication::SetVisible(bool visible)
{
    if (m_session->Headless())
        return m_session->Check();
    return m_session->Call([&] {
        const auto frames = m_session->Desktop()->getFrames();
        const sal_Int32 count = frames->getCount();
        for (sal_Int32 i = 0; i < count; ++i) {
            uno::Reference<css::frame::XFrame> frame(frames->getByIndex(i), uno::UNO_QUERY);
            if (frame.is() && frame->getContainerWindow().is())
                frame->getContainerWindow()->setVisible(visible);
        }
    });
}

SSheetResult<std::shared_ptr<CWorkbooks>> CCalcApplication::Workbooks()
{
    if (const auto status = m_session->Check(); !status.Ok())
        return status;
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

qint64 CCalcApplication::ProcessId() const
{
    return m_session->ProcessId();
}

QString CCalcApplication::PipeSocket() const
{
    return m_session->PipeSocket();
}

QStringList CCalcApplication::StartNotices() const
{
    return m_session->Notices();
}
