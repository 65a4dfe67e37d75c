#include "platform/engine/font_warm_up.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QStringList>

using namespace morvaleq;

// The main thread asks for fonts while the warm-up still reads them, as the
// host starts it, from a configuration read begun before: it waits for the
// same database instead of reading a second one or a half-read one.
TEST(FontDatabaseWarmUp, TheMainThreadGetsTheDatabaseTheWarmUpRead) {
  QStringList seen;
  {
    const engine::FontConfigurationRead configuration;
    const engine::FontDatabaseWarmUp warmUp(&configuration);
    seen = QFontDatabase::families();
  }
  EXPECT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen, QFontDatabase::families());
}
