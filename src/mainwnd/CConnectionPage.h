#pragma once

#include "config/SConnection.h"

#include <QString>

#include <vector>

class CConfiguration;
class CModalQuestions;
class IPageView;

/// The main window's page logic: the connection list and the page of the slot selected in it, over
/// a view: what each control shows, what each edit stores, and which controls are shown and usable.
/// The page always edits the slot it shows; when it shows none (an empty slot list, or an entry
/// beyond the slot count), edits change no slot.
class CConnectionPage
{
public:
    CConnectionPage(CConfiguration &config, IPageView &view, CModalQuestions &questions);

    /// The connection list entry of a slot: "None", or the two-digit sheet number, ":  " and
    /// the description.
    static QString EntryText(const SConnection &slot);

    /// Rebuilds the connection list from the slots (slot-count "None" entries when there are
    /// none) and selects its first entry.
    void FillConnectionList();
    /// Shows the slot selected in the connection list.
    void SelectCurrentSlot();
    /// From 1 to 100: that many default slots, unnamed, shown from slot 1. Anything else changes
    /// nothing; false then.
    bool SetSlotCount(int n);

    /// Makes slot i current and fills every page control from it; false, changing nothing, when
    /// i is outside the slot count or the list.
    bool ShowSlot(int i);
    /// Rewrites the selected connection list entry from the current slot.
    void RefreshSlotEntry();
    void ShowLinkControls();
    void EnablePageControls(bool on);
    void PlaceAnalyzeButton();
    void FillFieldCombos();
    void SetAdvancedMode(bool on);
    /// Shows the recording controls that the slot's record choice needs: the minimum weight box
    /// for "one row per weighing" (with the re-arm choice) and for a change the threshold box;
    /// in advanced mode the weight field choice for every choice but "every data string".
    void ShowRecordControls();
    /// Shows the motion position and letter for a continuous stream only.
    void ShowProtocolControls();
    /// The defined user fields, by name, as the weight field choice, showing the field that
    /// holds the weight (WeightFieldOf).
    void FillWeightFieldChoice();
    /// Copies the data string and field layout of a slot the operator names into this one.
    void CopyFromConnection();

    // The edit rules, one per user action.
    void OnLinkTypeClicked(qint32 linkType);
    void OnAddressEdited();
    void OnPortLeft();
    /// A position chosen in any combo box of the page.
    void OnChoiceMade(int id);
    void OnDescriptionChanged();
    void OnDescriptionLeft();
    void OnAdvancedModeClicked();
    void OnVariableLengthClicked();
    void OnDelimiterChanged();
    /// The minimum weight or change threshold box loses the focus: a number is stored, anything
    /// else gives the box back the stored value.
    void OnRecordValueLeft();
    /// The motion position box loses the focus: a whole number from -1 (anywhere) up is
    /// stored, anything else gives the box back the stored value.
    void OnMotionPositionLeft();
    /// The motion letter box loses the focus: a printable ASCII character is stored, anything
    /// else gives the box back the stored letter.
    void OnMotionLetterLeft();
    void OnSpecifyFileClicked();
    void OnPrintBufferClicked();
    void OnKeepAliveClicked();
    /// The workbook file box is the workbook file name of the configuration.
    void OnWorkbookFileChanged();

    bool AdvancedMode() const { return m_advanced; }
    /// The slot the page shows and edits, -1 for none.
    int PageSlot() const { return m_pageSlot; }
    /// The connection list entry selected, -1 for none.
    int SelectedIndex() const { return m_selected; }

    /// The port rule: the leading decimal number of text, "2101" for an empty text.
    static qint32 PortFromText(const QString &text);

private:
    /// Puts the cursor on the shown slot; false when the page shows none.
    bool EditsSlot();
    void ShowDescriptionControls(qint32 linkType);
    void CheckLinkType(qint32 linkType);
    void StoreDescription();
    void PlaceProtocolRow(bool belowRecordRow);

    CConfiguration &m_config;
    IPageView &m_view;
    CModalQuestions &m_questions;
    bool m_advanced = false;
    std::vector<int> m_weightFields; // user field of each weight field entry
    std::vector<int> m_protocolTops; // the protocol row's tops as the view first had them
    int m_selected = 0;
    int m_pageSlot = -1;
};
