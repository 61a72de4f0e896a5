#pragma once

#include <QString>

/// One serial port found present.
struct SSerInfo
{
    QString devicePath;   // the path the port is opened by
    QString portName;     // "COM" and its number
    QString friendlyName; // shown for the device: its description and " (COMk)"
    bool usb = false;     // the port belongs to a USB device
    QString description;
};
