/*
 * Builds every sample value from row numbers alone, so the same counts always give the same
 * contents; experiments and measurements count from 1, and a measurement's k comes from
 * MeasurementIndex.
 */
#include "tools/labdb/labsample.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace gravix::labdb {

std::string ExperimentId(long long i) {
  char text[32];
  // At least four digits: 7 gives "XP0007", and 12345 gives "XP12345" unpadded.
  std::snprintf(text, sizeof text, "XP%04lld", i);
  return text;
}

std::string ExperimentStatus(long long i) {
  switch (i % 3) {
    case 1:
      return "done";
    case 2:
      return "running";
    default:
      return "planned";
  }
}

std::string ExperimentTitle(long long i) { return "Assay " + std::to_string(i); }

bool ExperimentHasSummary(long long i) { return i != 2; }

std::string ExperimentSummary(long long i) {
  return "Plate assay of " + ExperimentId(i) + ": operator's notes";
}

std::string ExperimentOperator(long long i) {
  static constexpr std::array<std::string_view, 4> kOperators = {"O'Brien", "Lindqvist", "Okafor",
                                                                 "Duarte"};
  // The index wraps every four rows: i = 5 gives (4 % 4) = 0, "O'Brien" again.
  return std::string(kOperators[static_cast<std::size_t>((i - 1) % 4)]);
}

std::string ExperimentStartDate(long long i) {
  char text[32];
  // Every month gets 28 days, so each date is valid: i = 29 gives "2026-02-01".
  std::snprintf(text, sizeof text, "2026-%02lld-%02lld", (i - 1) / 28 % 12 + 1, (i - 1) % 28 + 1);
  return text;
}

std::string ExperimentPassword(const std::string& experimentId) {
  return "Experiment " + experimentId + " password, keep it safe";
}

long long MeasurementExperiment(long long j, long long experiments) {
  // With 50 experiments, j = 51 gives experiment 1 and k = 1; RunCreate refuses measurements
  // without experiments, so this never divides by zero.
  return (j - 1) % experiments + 1;
}

long long MeasurementIndex(long long j, long long experiments) { return (j - 1) / experiments; }

std::string MeasurementDevice(long long k) { return "DEV" + std::to_string(k / 2 % 3 + 1); }

std::string MeasurementSide(long long k) { return k % 2 == 0 ? "P" : "S"; }

std::string MeasurementWell(long long k) {
  // k = 13 gives row B, column 2 ("B2"); k = 96 wraps back to "A1".
  return std::string(1, static_cast<char>('A' + k / 12 % 8)) + std::to_string(k % 12 + 1);
}

std::string MeasurementValue(long long j) {
  // %03lld keeps leading zeros: j = 13 gives v = 2947 and "2.947".
  const long long v = j * 7919 % 100000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", v / 1000, v % 1000);
  return text;
}

}  // namespace gravix::labdb
