// The show's resources: the embedded image table, the scroll message, and the start-up steps that
// make sprites and the font from them. The image bytes come from assets/ through the build.
#include "show/resources.h"

#include "show/display.h"

extern const unsigned char EmbeddedLoading[];
extern const std::size_t EmbeddedLoadingSize;
extern const unsigned char EmbeddedBouncer[];
extern const std::size_t EmbeddedBouncerSize;
extern const unsigned char EmbeddedStarA[];
extern const std::size_t EmbeddedStarASize;
extern const unsigned char EmbeddedStarB[];
extern const std::size_t EmbeddedStarBSize;
extern const unsigned char EmbeddedTrail[];
extern const std::size_t EmbeddedTrailSize;
extern const unsigned char EmbeddedLogo[];
extern const std::size_t EmbeddedLogoSize;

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

// Filled before main: the sizes in the other translation units are constants, set before any
// table like this one is built.
const ShowImage ShowImages[ShowImageCount] = {
    {LoadingPictureSprite, EmbeddedLoading, EmbeddedLoadingSize},
    {BouncerSprite, EmbeddedBouncer, EmbeddedBouncerSize},
    {StarSpriteA, EmbeddedStarA, EmbeddedStarASize},
    {StarSpriteB, EmbeddedStarB, EmbeddedStarBSize},
    {TrailSprite, EmbeddedTrail, EmbeddedTrailSize},
    {LogoPictureSprite, EmbeddedLogo, EmbeddedLogoSize},
};

void LoadShowImages() {
  for (const ShowImage& image : ShowImages) LoadSpritePng(image.spriteId, image.bytes, image.size);
}

void CutLogoLines() {
  // The whole picture is never presented: it exists on the back buffer only while it is cut.
  DrawSpriteOpaque(LogoPictureSprite, 0, 0);
  for (int y = 0; y < LogoLineCount; ++y) GrabScreenSprite(LogoLineSprites + y, 0, y, ScreenWidth, 1);
  FillScreen(0, 0, 0);
}

void MakeScrollFont() {
  MakeFont(ScrollFont, ScrollFontFace, ScrollFontPoints, FontBold | FontHighQuality);
}
