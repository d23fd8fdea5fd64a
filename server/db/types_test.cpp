// Enumeration texts and the identity of the fixed errors.
#include "db/types.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(Enumerations, InterventionTypeTextsAndParsing) {
  const char* names[] = {"dialog", "weightcontrol", "verify", "help", "idle", "storno", "cancel"};
  for (InterventionType t = 0; t < 7; ++t) {
    EXPECT_EQ(InterventionTypeString(t), names[t]);
    // Starts at -5, which is neither a valid type nor the failure value -1, so a parse that
    // reports success without writing is caught.
    InterventionType parsed = -5;
    EXPECT_FALSE(InterventionTypeParse(names[t], &parsed));
    EXPECT_EQ(parsed, t);
  }
  for (InterventionType t : {-1, 7, 1000}) EXPECT_EQ(InterventionTypeString(t), "unknown");
  // Near misses: wrong case, the fallback text itself, an empty text, a trailing space and a
  // cut-off name.
  for (const char* text : {"Dialog", "unknown", "", "storno ", "dialo"}) {
    // 3 is a valid type, so finding -1 afterwards proves that a failed parse overwrites the
    // output.
    InterventionType parsed = 3;
    EXPECT_TRUE(InterventionTypeParse(text, &parsed).Is(ErrBadInterventionType)) << text;
    EXPECT_EQ(parsed, -1) << text;
  }
}

TEST(Enumerations, CheckStatusTexts) {
  EXPECT_EQ(CheckStatusString(0), "none");
  EXPECT_EQ(CheckStatusString(1), "forming");
  EXPECT_EQ(CheckStatusString(2), "payment");
  EXPECT_EQ(CheckStatusString(3), "closed");
  EXPECT_EQ(CheckStatusString(4), "unknown");
  EXPECT_EQ(CheckStatusString(-1), "unknown");
}

// An Error keeps its identity when copied, while New with the same text makes a different one.
// Callers must therefore compare with Is, not by message.
TEST(Errors, SameTextIsNotTheSameError) {
  EXPECT_EQ(ErrStoreAlreadyExists.Message(), ErrStoreModificationAmbiguous.Message());
  EXPECT_FALSE(ErrStoreAlreadyExists.Is(ErrStoreModificationAmbiguous));
  EXPECT_TRUE(ErrStoreAlreadyExists.Is(ErrStoreAlreadyExists));
  common::Error copy = ErrCashNotFound;
  EXPECT_TRUE(copy.Is(ErrCashNotFound));
  EXPECT_FALSE(common::Error::New("Касса не найдена").Is(ErrCashNotFound));
}

}  // namespace
}  // namespace db
