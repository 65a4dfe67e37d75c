/*
 * Times the encryption of a 4096-character text and the decryption of its result together, as one
 * figure per iteration.
 */
#include <benchmark/benchmark.h>

#include "lib/core/encrypted_storage.h"

static void EncryptThenDecrypt4KiB(benchmark::State& state) {
  const QString text(4096, QLatin1Char('m'));
  for (auto _ : state) {
    QString stored = morvaleq::encryptText(text);
    QString plain = morvaleq::decryptText(stored);
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(EncryptThenDecrypt4KiB)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
