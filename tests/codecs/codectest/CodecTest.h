// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the codec tests share, in one place: the fixture loader (fixture), expected pictures and
// the one comparer (reference, picture, samePixels), what a reader's answer must be (decodedAs,
// refusedWith), a good file for every registered extension (extensionFixtures), the mutation
// sweep that asserts (mutationSweep, with the header sizes of the library formats), byte edits
// for hand-made and broken files, and made-up bitmaps for the writers.

#include "Bitmaps.h"
#include "ByteEdits.h"
#include "Decodings.h"
#include "ExtensionFixtures.h"
#include "Fixtures.h"
#include "HeaderSizes.h"
#include "MutationSweep.h"
#include "Pictures.h"
