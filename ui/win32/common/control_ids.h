#pragma once
// The controls' IDs, named after the controls' names, so that tests and automation tools find a
// control by name (GetDlgItem(window, IDC_PortComboBox)). The window classes carry the forms' names.
//
// Main window, class "TMainForm".
#define IDC_GroupBox1 1001
#define IDC_PortComboBox 1002
#define IDC_FindPortButton 1003
#define IDC_BlowUpdateButton 1004
#define IDC_WaveUpdateButton 1005
#define IDC_ReadButton 1006
#define IDC_OpenFileButton 1007
#define IDC_GetSerialButton 1008
#define IDC_GetVersionButton 1009
#define IDC_Memo1 1010
#define IDC_SaveProgress 1011

// Diagnostic console, class "TDiagnosticForm".
#define IDC_DiagnosticLabel1 1101
#define IDC_DiagnosticLabel2 1102
#define IDC_DiagnosticLabel3 1103
#define IDC_DiagnosticMemo1 1104
#define IDC_DiagnosticFieldList 1105
#define IDC_DiagnosticRangeBox 1106
#define IDC_DiagnosticRecordBox 1107
#define IDC_DiagnosticChart 1108

// CAN monitor, class "TCanHackerForm".
#define IDC_SpeedList 1201
#define IDC_PortButton 1202
#define IDC_MessageCounterLabel 1203
#define IDC_UnicumCounterLabel 1204
#define IDC_BitCheckBox 1205
#define IDC_ByteCheckBox 1206
#define IDC_CounterLabel 1207
#define IDC_CaptureBox 1208
#define IDC_RecordBox 1209
#define IDC_ScrollBox1 1210
#define IDC_LogButton 1211
#define IDC_PlayButton 1212
#define IDC_PlaySpeedList 1213
#define IDC_StepButton 1214
#define IDC_RewindButton 1215
#define IDC_PositionLabel 1216
#define IDC_ResetButton 1217
#define IDC_FadeList 1218
#define IDC_LogNoteLabel 1219
#define IDC_DbcButton 1220
#define IDC_SaveDbcButton 1221
#define IDC_SkeletonButton 1222
#define IDC_HideKnownBox 1223
#define IDC_ChartButton 1224
#define IDC_CompareButton 1228
#define IDC_ChannelList 1229
// The CAN monitor's chart window, class "TCanChartForm".
#define IDC_ChartSignalList 1270
#define IDC_ChartBitsButton 1271
#define IDC_ChartZoomInButton 1272
#define IDC_ChartZoomOutButton 1273
#define IDC_ChartWholeButton 1274
#define IDC_ChartExportButton 1275
#define IDC_ChartNoteLabel 1276
#define IDC_Chart 1277
// The CAN monitor's comparison window, class "TCanCompareForm".
#define IDC_CompareList 1280
#define IDC_MakeSignalButton 1281
#define IDC_CompareNoteLabel 1282
// The CAN monitor's form dialog (signal, message name): the note, field i as IDC_FormField0 + i
// with its label IDC_FormLabel0 + i.
#define IDC_FormNote 1230
#define IDC_FormField0 1240
#define IDC_FormLabel0 1250

// Parameter editor, class "TParametersEditForm". Panel1 is the right side as a whole.
#define IDC_FilterEdit 1301
#define IDC_Tree 1302
#define IDC_EditGroupBox1 1304
#define IDC_ValueEdit 1305
#define IDC_EnumValue 1306
#define IDC_DeviceValueLabel 1307
#define IDC_EditGroupBox3 1308
#define IDC_SmsLabel 1309
#define IDC_EditGroupBox2 1310
#define IDC_DescriptionLabel 1311
// Its main menu (MainMenu1) and the parameter nodes' menu (NodeMenu).
#define IDM_SaveAction 1351
#define IDM_SendAction 1352
#define IDM_CompareAction 1353
#define IDM_CloseAction 1354
#define IDM_ResetAction 1355

// The about box in the main window's system menu (a system command: a multiple of 16 below 0xF000).
#define IDM_AboutBox 0x0010
// Beside it, the station window.
#define IDM_StationItem 0x0020

// Station window, class "TStationForm".
#define IDC_PortsLabel 1401
#define IDC_PortsEdit 1402
#define IDC_TemplateLabel 1403
#define IDC_TemplateEdit 1404
#define IDC_TemplateButton 1405
#define IDC_ReportLabel 1406
#define IDC_ReportEdit 1407
#define IDC_ReportButton 1408
#define IDC_FirmwareCheckBox 1409
#define IDC_SoundCheckBox 1410
#define IDC_ForceCheckBox 1411
#define IDC_AgainCheckBox 1412
#define IDC_JobsLabel 1413
#define IDC_JobsEdit 1414
#define IDC_JobsUpDown 1415
#define IDC_StartButton 1416
#define IDC_PortsView 1417
#define IDC_StatusLabel 1418
#define IDC_DetailsLabel 1419

// Resources of velsa-gui.exe.
#define IDI_Velsa 1
