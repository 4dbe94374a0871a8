#pragma once
// The windows' fonts. The design names Tahoma, which a Linux desktop seldom has, and every caption is
// Chinese. Fonts made here name Tahoma first and then fonts that carry CJK glyphs, so text renders with
// Tahoma where it exists and falls back cleanly where it does not (never boxes for Chinese characters).

#include <QFont>
#include <QStringList>

namespace kiv::toolkit {

// Tahoma first, then the CJK-capable families tried in order.
QStringList tahomaFamilies();

// Tahoma at a point size (the windows' default is 8 points).
QFont tahomaFont(int pointSize = 8);
// Tahoma with its em at a pixel size.
QFont tahomaPixelFont(int pixelSize);
// Tahoma whose character cell, as Windows measures it (its ascent plus descent), is `cellHeight`
// pixels: the design gives some fonts as "20 pixels high", the height of the cell, not of the em.
QFont tahomaCellFont(int cellHeight);

// Makes Tahoma available: the system's, or else the one of Debian's fonts-wine when it is installed.
// Returns whether a Tahoma is there. Needs the application object; runs once.
bool loadTahoma();

// Loads Tahoma (loadTahoma) and registers the fallbacks for the family name "Tahoma" with Qt's font
// substitution, so that fonts named only "Tahoma" (style sheets, rich text) fall back the same way. Call once
// after the application object exists.
void installFontFallbacks();

}  // namespace kiv::toolkit
