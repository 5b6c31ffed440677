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

// Turns what the user types about a map's quantity and transmitter power into checked values, and
// those into the link budget for the predictions. Power text is split into number and unit and
// kept in the unit given; the conversion to dBW is run once at parsing for its checks and again
// when link_budget_of fills the budget. Input that cannot be used throws CoverageError, except an
// unknown quantity name, which gives an empty optional.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Tries 6 significant digits, then one more at a time until the text reads back as the same
// double: 0.1 stays "0.1", while 1234567 fails at 6 digits and comes out whole at 7. 17 digits
// suffice for a finite double; a NaN never compares equal and leaves the loop as its last text.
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
  if (key == "margin") return Quantity::margin;
  return std::nullopt;
}

namespace {

struct QuantityText {
  std::string_view name, unit, title;
};

// Indexed by the enumerator's value in text_of, without a bounds check, so the rows must keep the
// order of Quantity.
constexpr QuantityText kQuantityTexts[] = {
    {"loss", "dB", "Basic transmission loss"},
    {"field", "dBuV/m", "Field strength"},
    {"power", "dBm", "Received power"},
    {"margin", "dB", "Margin"},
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
  // from_chars ignores the locale and skips no blanks, hence the loop above. "43 dBm" gives 43 and
  // leaves " dBm" for the unit.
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
  // Tested first because a NaN would pass the test for zero or less below.
  if (!std::isfinite(value)) throw CoverageError("the transmitter power is not a finite number");
  switch (unit) {
    case PowerUnit::watt:
    case PowerUnit::kilowatt:
      if (value <= 0)
        throw CoverageError("a transmitter power in W or kW must be greater than zero, not " +
                            number_text(value));
      // 1 kW gives 0 + 30 = 30 dBW.
      return 10.0 * std::log10(value) + (unit == PowerUnit::kilowatt ? 30.0 : 0.0);
    case PowerUnit::dbw: return value;
    case PowerUnit::dbm: return value - 30.0;
  }
  throw CoverageError("unknown power unit");
}

LinkBudget link_budget_of(const Request& r) {
  LinkBudget b;
  // An omni antenna with a nonzero gain counts as a pattern too, so its gain cannot be added to
  // tx_gain_dbi.
  const bool pattern = r.tx_antenna.kind() != antenna::Pattern::Kind::omni || r.tx_antenna.gain_dbi() != 0.0;
  if (pattern && r.tx_gain_dbi != 0.0)
    throw CoverageError("give the transmitting antenna's gain or its pattern, not both: a pattern carries its gain");
  b.tx.pattern = pattern ? r.tx_antenna : antenna::Pattern::omni(r.tx_gain_dbi);
  b.tx.pointing = r.tx_pointing;
  b.rx.pattern = antenna::Pattern::omni(r.rx_gain_dbi);
  // A loss map does not depend on power, so the request's power is neither read nor checked for
  // it.
  if (r.quantity != Quantity::basic_loss) {
    b.power_dbw = power_dbw(r.power.value, r.power.unit);
    switch (r.power.reference) {
      case PowerReference::eirp: b.power_reference = vtprop::PowerReference::eirp; break;
      case PowerReference::erp: b.power_reference = vtprop::PowerReference::erp; break;
      case PowerReference::conducted: b.power_reference = vtprop::PowerReference::tx; break;
    }
  }
  if (r.quantity == Quantity::margin) {
    if (!r.rx_sensitivity_dbm) throw CoverageError("a margin map needs the receivers' sensitivity");
    if (!std::isfinite(*r.rx_sensitivity_dbm)) throw CoverageError("the receivers' sensitivity is not a finite number");
    b.rx_sensitivity_dbm = static_cast<float>(*r.rx_sensitivity_dbm);
  }
  // A map is of one time percentage: no availability.
  b.availability = false;
  return b;
}

// The threshold itself counts as covered. Loss is the one quantity where smaller is better.
bool is_covered(Quantity quantity, double value, double threshold) {
  return quantity == Quantity::basic_loss ? value <= threshold : value >= threshold;
}

}  // namespace vtprop::coverage
