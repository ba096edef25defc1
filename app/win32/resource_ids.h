// IDs of the program's resources and of the main dialog's controls, shared by
// the resource script and the code: the resource compiler reads only macros.
#pragma once

#define IDD_TAVIENCRYPT_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_KEY 1000
#define IDC_INPUT 1001
#define IDC_PROGRESS 1002
#define IDC_SEARCH 1004
#define IDC_ENCRYPT 1005
#define IDC_DECRYPT 1006

// The box that asks for the key once more before several files are encrypted.
#define IDD_KEY_AGAIN 103
#define IDC_KEY_AGAIN_PROMPT 1010
#define IDC_KEY_AGAIN 1011
