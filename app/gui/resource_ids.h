// IDs of the program's resources and of the main dialog's controls.
#pragma once

namespace taviencrypt {

inline constexpr int IDD_TAVIENCRYPT_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // the icon

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_KEY = 1000;
inline constexpr int IDC_INPUT = 1001;
inline constexpr int IDC_PROGRESS = 1002;
inline constexpr int IDC_SEARCH = 1004;
inline constexpr int IDC_ENCRYPT = 1005;
inline constexpr int IDC_DECRYPT = 1006;

}  // namespace taviencrypt
