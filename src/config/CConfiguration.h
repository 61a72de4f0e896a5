#pragma once

#include "config/CConnectionList.h"
#include "config/CModalQuestions.h"
#include "config/ConfigFile.h"

#include <QString>

#include <functional>

/// The configuration the main window works on: the slot list, the settings that apply to all
/// connections, the current configuration file name and the slot count, with the file commands
/// New, Load and Save As and the start-up sequence. It holds no window; whatever it must ask the
/// operator goes through the CModalQuestions it is given.
class CConfiguration
{
public:
    static constexpr int kDefaultSlotCount = 100;

    explicit CConfiguration(CModalQuestions &questions);

    CConnectionList &Slots() { return m_slots; }
    const CConnectionList &Slots() const { return m_slots; }
    SConfigSettings &Settings() { return m_settings; }
    const SConfigSettings &Settings() const { return m_settings; }

    const QString &CurrentFileName() const { return m_fileName; }
    void SetCurrentFileName(const QString &name) { m_fileName = name; }
    int SlotCount() const { return m_slotCount; }
    /// The number of default slots ResetSlots makes; the caller checks the range 1 to 100.
    void SetSlotCountValue(int count) { m_slotCount = count; }

    /// Replaces the configuration with the file's. False when the file cannot be opened (the
    /// slots are then reset to defaults and the configuration is unnamed) or is refused
    /// (nothing changes); LastRead() tells which.
    bool ReadConfigFile(const QString &path);
    const SConfigParseResult &LastRead() const { return m_lastRead; }

    /// Writes the whole configuration in the current layout, replacing the file only once the
    /// new one is complete. When path cannot be written a message says why and the save dialog
    /// asks for another file, until one can be; false when the operator cancels or writing
    /// failed.
    bool WriteConfigFile(const QString &path);

    /// The file dialog for configuration files, opened in the folder of the current
    /// configuration file, else in the data folder: full path chosen, or empty text.
    QString PromptConfigFile(bool forLoading, const QString &extension,
                             const QString &proposedName);

    /// Sets the current configuration file name from LastConfig.txt.
    bool ReadLastConfigName();
    /// Records the current configuration file name in LastConfig.txt.
    bool WriteLastConfigName();
    /// Slot-count default slots, unnamed; the other settings keep their values.
    void ResetSlots();

    /// What the window must refresh after a command.
    enum class Outcome { Unchanged, SlotsReplaced, Loaded };

    /// The File menu commands. New resets, lets the window show the new slots (refresh), and
    /// then runs Save As, so that nothing the window still shows of the old slots reaches them.
    Outcome NewCommand(const std::function<void()> &refresh = {});
    Outcome LoadCommand();
    Outcome SaveAsCommand();

    /// The last configuration, or default slots when it cannot be read.
    void StartUp();

private:
    QString LastConfigPath() const;
    QString StartFolder() const;

    CModalQuestions &m_questions;
    CConnectionList m_slots;
    SConfigSettings m_settings;
    QString m_fileName;
    int m_slotCount = kDefaultSlotCount;
    SConfigParseResult m_lastRead;
};
