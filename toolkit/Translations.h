#pragma once
// The program speaks Chinese, Qt's own texts included: the standard buttons of the message boxes
// ("确定", "取消", ...), the date-time pickers' calendar (month and day names follow the default
// locale) and the rest of Qt's widgets. Qt's translations come from Debian's qt6-translations-l10n;
// without it Qt's texts stay English and everything else works.

namespace kiv::toolkit {

// Sets the default locale to Chinese (China) and installs Qt's Chinese translations, with the
// program's own wording for the detail button of a message box ("显示详细信息..."). Returns whether
// Qt's translations were found. Call once after the application object exists.
bool installChineseTranslations();

}  // namespace kiv::toolkit
