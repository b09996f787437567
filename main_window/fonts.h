#pragma once

// The window names the Japanese fonts it was designed with. Linux has none of
// them, so map them to the IPA fonts of the same kind (fixed and proportional,
// with half-width ASCII). Call before the first widget exists.
void installFontSubstitutions();
