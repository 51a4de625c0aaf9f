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

// The about box in the main window's system menu (a system command: a multiple of 16 below 0xF000).
#define IDM_AboutBox 0x0010

// Resources of velsa-gui.exe.
#define IDI_Velsa 1
