// The show's resources: the scroll message, and the start-up steps that cut the logo and make the
// font. The images are loaded by show_images.cpp.
#include "show/resources.h"

#include "show/display.h"

// The prose ends on a space so that the credits stand apart; its length decides when the last
// character leaves the screen, so the two parts are kept at 590 and 65 characters.
const char ScrollMessage[] =
    "Hey there, lucky viewer! Morrowgate proudly crashes onto your screen with Pelvoxa01, "
    "our very first intro and already the finest sixty-eight seconds your monitor has ever displayed. "
    "Every pixel was pushed by hand, every star polished twice, and the logo wobbles harder than "
    "any rival crew could dream of. Yes, we know the other groups are reading this: take notes, "
    "because this is how a real intro looks and sounds. Turn the volume up, lean back and let the "
    "tracker magic wash over you. Greetings fly to all sceners who still code for fun. "
    "See you at the next party, stay cool and goodbye! "
    "code: Quillfeather      music: Dravenmoor    graphics: Sable Onyx";
static_assert(sizeof(ScrollMessage) == ScrollMessageLength + 1);

void CutLogoLines() {
  // The whole picture is never presented: it exists on the back buffer only while it is cut.
  DrawSpriteOpaque(LogoPictureSprite, 0, 0);
  for (int y = 0; y < LogoLineCount; ++y) GrabScreenSprite(LogoLineSprites + y, 0, y, ScreenWidth, 1);
  FillScreen(0, 0, 0);
}

void MakeScrollFont() {
  MakeFont(ScrollFont, ScrollFontFace, ScrollFontPoints, FontBold | FontHighQuality);
  PrepareGlyphs(ScrollFont, ScrollMessage);
}
