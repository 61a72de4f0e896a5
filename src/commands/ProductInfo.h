#pragma once

#include "ProductVersion.h"

/// How the program names itself wherever the desktop shows it.
namespace ProductInfo {

inline constexpr char kProductName[] = "Ponderix";
inline constexpr char kVersion[] = PONDERIX_VERSION;
inline constexpr char kOrganization[] = "Veltmark Scales";
inline constexpr char kDescription[] = "Data collection";
/// The name of the .desktop file and of the icon in the icon theme.
inline constexpr char kDesktopName[] = "ponderix";

} // namespace ProductInfo
