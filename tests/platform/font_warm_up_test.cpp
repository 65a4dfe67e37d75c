#include "platform/engine/font_warm_up.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QStringList>

using namespace morvaleq;

// The main thread asks for fonts while the warm-up still reads them: it waits
// for the same database instead of reading a second one or a half-read one.
TEST(FontDatabaseWarmUp, TheMainThreadGetsTheDatabaseTheWarmUpRead) {
  QStringList seen;
  {
    const engine::FontDatabaseWarmUp warmUp;
    seen = QFontDatabase::families();
  }
  EXPECT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen, QFontDatabase::families());
}
