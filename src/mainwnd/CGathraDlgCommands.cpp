// The commands of the collection buttons and the workbook file box. They plug into the window
// here; until they do, the buttons do nothing.
#include "CCollectionControl.h"
#include "CGathraDlg.h"

void CGathraDlg::ToggleCollection()
{
    if (m_collection)
        m_collection->ToggleCollection();
}

void CGathraDlg::AnalyzeData() {}

void CGathraDlg::SelectFilename() {}

void CGathraDlg::WorkbookFileLeft() {}

void CGathraDlg::ServiceReset() {}
