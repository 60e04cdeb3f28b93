// The password cipher as the server uses it for every PASS and every
// decrypted measurement: a key from the passphrase, then one decryption.
#include <benchmark/benchmark.h>

#include <string>

#include "common/blowfish.h"
#include "common/passphrases.h"

namespace {

// A 32-byte password, the shortest an experiment password check accepts.
const std::string kPassword = "Experiment XP0001 password, keep";

void BM_GenerateKeyAndDecrypt32(benchmark::State& state) {
  const std::string passphrase = gravix::JoinExperimentPassphrase();
  Blowfish writer;
  writer.GenerateKey(passphrase);
  const std::string cipher = writer.EncryptString(kPassword);
  Blowfish cipher_component;
  for (auto _ : state) {
    cipher_component.GenerateKey(passphrase);
    std::string plain = cipher_component.DecryptString(cipher);
    benchmark::DoNotOptimize(plain);
  }
  if (cipher_component.DecryptString(cipher) != kPassword) state.SkipWithError("wrong plain text");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateKeyAndDecrypt32);

void BM_GenerateKey(benchmark::State& state) {
  const std::string passphrase = gravix::JoinExperimentPassphrase();
  Blowfish cipher_component;
  for (auto _ : state) {
    cipher_component.GenerateKey(passphrase);
    benchmark::DoNotOptimize(cipher_component.Key());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateKey);

void BM_Decrypt32(benchmark::State& state) {
  Blowfish cipher_component;
  cipher_component.GenerateKey(gravix::JoinExperimentPassphrase());
  const std::string cipher = cipher_component.EncryptString(kPassword);
  for (auto _ : state) {
    std::string plain = cipher_component.DecryptString(cipher);
    benchmark::DoNotOptimize(plain);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decrypt32);

}  // namespace

BENCHMARK_MAIN();
