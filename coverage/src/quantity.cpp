// Quantities of a coverage map and the conversions between them.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string number_text(double value) {
  char text[32];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string_view method_name(Method method) { return method == Method::radial ? "radial" : "per-cell"; }

std::optional<Quantity> parse_quantity(std::string_view name) {
  const std::string key = lower(name);
  if (key == "loss" || key == "lb") return Quantity::basic_loss;
  if (key == "field" || key == "e") return Quantity::field_strength;
  if (key == "power" || key == "pr") return Quantity::received_power;
  return std::nullopt;
}

namespace {

struct QuantityText {
  std::string_view name, unit, title;
};

constexpr QuantityText kQuantityTexts[] = {
    {"loss", "dB", "Basic transmission loss"},
    {"field", "dBuV/m", "Field strength"},
    {"power", "dBm", "Received power"},
};

const QuantityText& text_of(Quantity quantity) { return kQuantityTexts[std::size_t(quantity)]; }

}  // namespace

std::string_view quantity_name(Quantity quantity) { return text_of(quantity).name; }
std::string_view quantity_unit(Quantity quantity) { return text_of(quantity).unit; }
std::string_view quantity_title(Quantity quantity) { return text_of(quantity).title; }

Power parse_power(std::string_view text, PowerReference reference) {
  const std::string whole(text);
  std::size_t begin = 0;
  while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  double value = 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first)
    throw CoverageError("power \"" + whole + "\" does not start with a number");
  std::string_view rest(end, std::size_t(last - end));
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  const std::string unit = lower(rest);
  Power power{value, PowerUnit::watt, reference};
  if (unit == "w") power.unit = PowerUnit::watt;
  else if (unit == "kw") power.unit = PowerUnit::kilowatt;
  else if (unit == "dbw") power.unit = PowerUnit::dbw;
  else if (unit == "dbm") power.unit = PowerUnit::dbm;
  else throw CoverageError("power \"" + whole + "\" has no unit W, kW, dBW or dBm");
  power_dbw(power.value, power.unit);  // rejects zero or negative watts
  return power;
}

double power_dbw(double value, PowerUnit unit) {
  if (!std::isfinite(value)) throw CoverageError("the transmitter power is not a finite number");
  switch (unit) {
    case PowerUnit::watt:
    case PowerUnit::kilowatt:
      if (value <= 0)
        throw CoverageError("a transmitter power in W or kW must be greater than zero, not " +
                            number_text(value));
      return 10.0 * std::log10(value) + (unit == PowerUnit::kilowatt ? 30.0 : 0.0);
    case PowerUnit::dbw: return value;
    case PowerUnit::dbm: return value - 30.0;
  }
  throw CoverageError("unknown power unit");
}

double eirp_dbw(const Power& power, double tx_gain_dbi) {
  const double dbw = power_dbw(power.value, power.unit);
  switch (power.reference) {
    case PowerReference::eirp: return dbw;
    case PowerReference::erp: return dbw + 2.15;
    case PowerReference::conducted: return dbw + tx_gain_dbi;
  }
  return dbw;
}

double field_strength_dbuv_per_m(double eirp_dbw, double basic_loss_db, double frequency_mhz) {
  return eirp_dbw - basic_loss_db + 20.0 * std::log10(frequency_mhz) + 107.2;
}

double received_power_dbm(double eirp_dbw, double rx_gain_dbi, double basic_loss_db) {
  return eirp_dbw + 30.0 + rx_gain_dbi - basic_loss_db;
}

bool is_covered(Quantity quantity, double value, double threshold) {
  return quantity == Quantity::basic_loss ? value <= threshold : value >= threshold;
}

}  // namespace vtprop::coverage
