// The six images compiled into the executable (from assets/ through the build), decoded into
// sprites at start-up.
#include "show/display.h"
#include "show/resources.h"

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

