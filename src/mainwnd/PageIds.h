#pragma once

/// The controls of the main window by the identifiers of its template, which the page logic and
/// the view share.
namespace PageId {

inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kConnectionList = 1000;
inline constexpr int kTcp = 1001;
inline constexpr int kCom = 1002;
inline constexpr int kNone = 1003;
inline constexpr int kAddress = 1005;
inline constexpr int kPort = 1006;
inline constexpr int kComPort = 1008;
inline constexpr int kSheet = 1009;
inline constexpr int kSheetLabel = 1010;
inline constexpr int kRow = 1011;
inline constexpr int kRowLabel = 1012;
inline constexpr int kWeight = 1015;
inline constexpr int kUnits = 1016;
inline constexpr int kMotion = 1017;
inline constexpr int kTime = 1018;
inline constexpr int kDate = 1019;
inline constexpr int kWeightLabel = 1022; // to 1026, one per fixed column box
inline constexpr int kSelectFilename = 1027;
inline constexpr int kWorkbookFile = 1028;
inline constexpr int kAutoSaveLabel = 1029;
inline constexpr int kAutoSave = 1030;
inline constexpr int kMinutesLabel = 1031;
inline constexpr int kBaud = 1032;
inline constexpr int kMaxConnections = 1034;
inline constexpr int kAnalyzeData = 1040;
inline constexpr int kCollectData = 1041;
inline constexpr int kDescriptionLabel = 1042;
inline constexpr int kDescription = 1043;
inline constexpr int kLinkGroup = 1044;
inline constexpr int kAdvancedMode = 1088;
inline constexpr int kSpecifyFile = 1089;
inline constexpr int kListHeading = 1096;
inline constexpr int kKeepAlive = 1099;
inline constexpr int kCopyFrom = 1102;
inline constexpr int kPrintBuffer = 1105;
inline constexpr int kVariableLength = 1110;
inline constexpr int kDelimiter = 1111;
inline constexpr int kRecordLabel = 1120;
inline constexpr int kRecord = 1121;
inline constexpr int kRecordValueLabel = 1122; // "Minimum:" or "Threshold:"
inline constexpr int kRecordValue = 1123;      // the minimum weight or the change threshold
inline constexpr int kRearmOn = 1124;
inline constexpr int kWeightFieldLabel = 1125;
inline constexpr int kWeightField = 1126; // the defined user fields, by name
inline constexpr int kProtocolLabel = 1127;
inline constexpr int kProtocol = 1128;
inline constexpr int kMotionAtLabel = 1129;
inline constexpr int kMotionPosition = 1130; // continuous stream: where the motion letter is
inline constexpr int kMotionLetter = 1131;
inline constexpr int kLineFormat = 1132; // serial: data bits, parity, stop bits
inline constexpr int kStatus = 1133;     // the Status column
inline constexpr int kStatusLabel = 1134;
inline constexpr int kWeighingId = 1135; // the Weighing ID column
inline constexpr int kWeighingIdLabel = 1136;

inline constexpr int kFixedColumns[] = {kWeight, kUnits, kMotion, kTime, kDate};

/// The column box and the label of user field k (0 to 15).
constexpr int FieldCombo(int k)
{
    return 1056 + k;
}
constexpr int FieldLabel(int k)
{
    return 1072 + k;
}

} // namespace PageId
