// Enumerations, the parameter objects and quantile levels. Each parameter object takes its
// fields as keyword arguments (unknown names are a TypeError) and checks the kind of every
// assignment when it is made: a number must be a real number, an enumeration a member, its
// name or its integer code (an unknown name or code is refused there too). Whether a
// number can be used (a positive frequency, a finite height) is the library's check, made
// by the prediction that uses it and naming the field.
#include <pybind11/stl.h>

#include <charconv>
#include <functional>
#include <map>
#include <sstream>

#include "bindings.hpp"
#include "convert.hpp"

namespace vtprop::python {
namespace {

// The fields of one parameter type: a setter that converts and checks, and a getter.
template <class T>
class Fields {
 public:
  using Setter = std::function<void(T&, py::handle)>;
  using Getter = std::function<py::object(const T&)>;
  using Formatter = std::function<std::string(const T&)>;

  // Keeps a reference to the caller's class_ object, so that object must be a named variable that
  // outlives this helper. The class name is stored separately for the constructor's error text and
  // the repr.
  Fields(py::class_<T>& cls, std::string class_name) : cls_(cls), class_name_(std::move(class_name)) {}

  // Registers one field in every place that needs it: the Python property, the order list and the
  // three maps. Member is deduced from the pointer, and that type alone selects the branch taken
  // in convert and text_of. The order of the add calls is the order shown by the repr and written
  // to the pickle.
  template <class Member>
  Fields& add(const char* name, Member T::*member) {
    // The lambdas outlive this call, so they capture an owned string instead of the caller's
    // pointer.
    const std::string field = name;
    // The assignment happens only after convert has returned, so a refused value throws and leaves
    // the field as it was.
    Setter set = [field, member](T& self, py::handle value) { self.*member = convert<Member>(value, field); };
    // py::cast copies an lvalue, so a getter hands out a copy. For a nested object such as an
    // area's system, changing a field of the returned object does not reach the parent; assign the
    // whole object back instead.
    Getter get = [member](const T& self) { return py::cast(self.*member); };
    Formatter format = [member](const T& self) { return text_of(self.*member); };
    // The setter takes a plain py::object so that pybind11 does no conversion of its own. The
    // value then goes through the same check, with the same field name in the error, as in the
    // constructor.
    cls_.def_property(name, get, [set](T& self, py::object value) { set(self, value); });
    order_.push_back(field);
    setters_[field] = set;
    getters_[field] = get;
    formatters_[field] = format;
    return *this;
  }

  // T(**fields) and a repr that lists every field.
  void finish(const char* doc) {
    // Call this last: the constructor, repr and pickle get copies of the tables as they stand now,
    // and a field added later would be missing from all three. Copies are needed because the bound
    // functions live as long as the Python class, while this helper is a temporary.
    auto setters = setters_;
    const std::string class_name = class_name_;
    cls_.doc() = doc;
    cls_.def(py::init([setters, class_name](const py::kwargs& fields) {
      // Starts from the defaults of T, so a keyword that is left out keeps its default. Only
      // keywords are accepted; a positional argument matches no constructor.
      T value{};
      for (const auto& [key, field_value] : fields) {
        const std::string name = py::str(key).cast<std::string>();
        const auto setter = setters.find(name);
        // Checked by hand to give the TypeError that Python users expect. Calling at() here would
        // throw std::out_of_range, which pybind11 reports as an IndexError.
        if (setter == setters.end()) {
          throw py::type_error(class_name + "() got an unexpected keyword argument '" + name + "'");
        }
        setter->second(value, field_value);
      }
      return value;
    }));
    auto getters = getters_;
    auto formatters = formatters_;
    auto order = order_;
    cls_.def("__repr__", [formatters, order, class_name](const T& self) {
      std::ostringstream text;
      text << class_name << "(";
      for (std::size_t i = 0; i < order.size(); ++i) {
        // at() cannot miss, because add fills order_ and formatters_ together. The separator is
        // written before every field but the first.
        text << (i ? ", " : "") << order[i] << "=" << formatters.at(order[i])(self);
      }
      text << ")";
      return text.str();
    });
    // The state is a dict from field name to Python value, so the field names are part of the
    // pickle format: renaming a field makes existing pickles unreadable.
    cls_.def(py::pickle(
        [getters, order](const T& self) {
          py::dict state;
          for (const auto& name : order) state[py::str(name)] = getters.at(name)(self);
          return state;
        },
        [setters](const py::dict& state) {
          T value{};
          for (const auto& [key, field_value] : state) {
            // Restoring goes through the same setters as the constructor, so kinds are checked
            // again. A field absent from the state keeps its default, and an unknown name makes
            // at() throw.
            setters.at(py::str(key).cast<std::string>())(value, field_value);
          }
          return value;
        }));
  }

 private:
  // Chooses the conversion at compile time from the member's type. The last branch is for classes
  // registered with pybind11, so a field of another plain type, such as double or int, needs a
  // branch of its own here and perhaps one in text_of.
  template <class Member>
  static Member convert(py::handle value, const std::string& field) {
    if constexpr (std::is_same_v<Member, float>) {
      return to_float(value, field);
    } else if constexpr (std::is_same_v<Member, bool>) {
      return to_bool(value, field);
    } else if constexpr (std::is_enum_v<Member>) {
      return to_enum<Member>(value, field);
    } else {
      // Requires an actual instance, so None or a dict is refused. The expected type's Python name
      // is looked up only for the error message.
      if (!py::isinstance<Member>(value)) {
        throw_type_error(field, py::str(py::type::of<Member>().attr("__name__")).cast<std::string>(), value);
      }
      return value.cast<Member>();
    }
  }

  // A field as the repr shows it: a float as the shortest text that reads back to the same
  // single-precision value (0.005, not 0.004999999888241291), an enumerator by name.
  template <class Member>
  static std::string text_of(const Member& value) {
    if constexpr (std::is_same_v<Member, float>) {
      char digits[32];
      // to_chars writes no terminating null, so the string is built from the start of the buffer
      // to the returned end. The shortest form of a float fits well within 32 characters.
      const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
      return std::string(digits, end);
    } else if constexpr (std::is_same_v<Member, bool>) {
      return value ? "True" : "False";
    } else if constexpr (std::is_enum_v<Member>) {
      // Uses str, not repr: pybind11's str of an enumerator reads like Polarization.horizontal,
      // while its repr adds the integer code in angle brackets.
      return py::str(py::cast(value)).template cast<std::string>();
    } else {
      // A nested parameter object is shown by its own repr, so an area's text contains the full
      // SystemParameters(...) text.
      return py::repr(py::cast(value)).template cast<std::string>();
    }
  }

  py::class_<T>& cls_;
  std::string class_name_;
  // Kept beside the maps because std::map sorts by name and would lose the order of the add calls.
  std::vector<std::string> order_;
  std::map<std::string, Setter> setters_;
  std::map<std::string, Getter> getters_;
  std::map<std::string, Formatter> formatters_;
};

}  // namespace

// Turns an optional Python argument into a value: None gives the defaults, and anything but a
// SystemParameters is refused with an error naming the argument. The result is a copy, so later
// changes to the Python object do not affect it.
SystemParameters system_argument(py::handle value) {
  if (value.is_none()) return SystemParameters{};
  if (!py::isinstance<SystemParameters>(value)) throw_type_error("system", "a SystemParameters", value);
  return value.cast<SystemParameters>();
}

// Same rules as system_argument: None means the defaults, and the caller gets its own copy.
Variability variability_argument(py::handle value) {
  if (value.is_none()) return Variability{};
  if (!py::isinstance<Variability>(value)) throw_type_error("variability", "a Variability", value);
  return value.cast<Variability>();
}

void bind_parameters(py::module_& m) {
  py::enum_<Status>(m, "Status", "Why a call could not predict.")
      .value("ok", Status::ok)
      .value("invalid_argument", Status::invalid_argument)
      .value("too_few_points", Status::too_few_points)
      .value("out_of_memory", Status::out_of_memory)
      .value("internal_error", Status::internal_error);
  py::enum_<Variant>(m, "Variant", "The two builds of the model.")
      .value("standard", Variant::standard)
      .value("linkpred", Variant::linkpred);
  py::enum_<Polarization>(m, "Polarization")
      .value("horizontal", Polarization::horizontal)
      .value("vertical", Polarization::vertical);
  // The integer codes come from the C++ enumerators, so renumbering them there changes what a call
  // such as climate=7 means.
  py::enum_<Climate>(m, "Climate", "Radio climates, numbered as the model numbers them.")
      .value("equatorial", Climate::equatorial)
      .value("continental_subtropical", Climate::continental_subtropical)
      .value("maritime_subtropical", Climate::maritime_subtropical)
      .value("desert", Climate::desert)
      .value("continental_temperate", Climate::continental_temperate)
      .value("maritime_temperate_over_land", Climate::maritime_temperate_over_land)
      .value("maritime_temperate_over_sea", Climate::maritime_temperate_over_sea);
  py::enum_<StatisticsMode>(m, "StatisticsMode",
                            "How time, location and situation variability combine.")
      .value("single_message", StatisticsMode::single_message)
      .value("accidental", StatisticsMode::accidental)
      .value("mobile", StatisticsMode::mobile)
      .value("broadcast", StatisticsMode::broadcast);
  py::enum_<WarningLevel>(m, "WarningLevel",
                          "How far a prediction is from the model's comfortable range.")
      .value("none", WarningLevel::none)
      .value("nearly_out_of_range", WarningLevel::nearly_out_of_range)
      .value("defaults_substituted", WarningLevel::defaults_substituted)
      .value("combination_out_of_range", WarningLevel::combination_out_of_range)
      .value("out_of_range", WarningLevel::out_of_range)
      .def_property_readonly("text", [](WarningLevel level) {
        // The text is copied into a std::string because the Warning built here is a temporary.
        return std::string(Warning{level}.text());
      }, "One line of plain text; empty for none.");
  py::enum_<PathType>(m, "PathType")
      .value("line_of_sight", PathType::line_of_sight)
      .value("single_horizon", PathType::single_horizon)
      .value("double_horizon", PathType::double_horizon);
  // Shares the name line_of_sight with PathType. The enumerators are not exported into the module,
  // so each is reached through its own type and the two do not clash.
  py::enum_<DominantMode>(m, "DominantMode")
      .value("line_of_sight", DominantMode::line_of_sight)
      .value("diffraction", DominantMode::diffraction)
      .value("troposcatter", DominantMode::troposcatter);
  py::enum_<Siting>(m, "Siting", "How carefully an antenna site was chosen.")
      .value("random", Siting::random)
      .value("careful", Siting::careful)
      .value("very_careful", Siting::very_careful);

  // A named variable, since Fields stores a reference to it until finish has run.
  py::class_<SystemParameters> system(m, "SystemParameters");
  Fields<SystemParameters>(system, "SystemParameters")
      .add("frequency_mhz", &SystemParameters::frequency_mhz)
      .add("polarization", &SystemParameters::polarization)
      .add("relative_permittivity", &SystemParameters::relative_permittivity)
      .add("conductivity_s_per_m", &SystemParameters::conductivity_s_per_m)
      .add("refractivity_n_units", &SystemParameters::refractivity_n_units)
      .add("refractivity_at_surface", &SystemParameters::refractivity_at_surface)
      .add("climate", &SystemParameters::climate)
      .add("variant", &SystemParameters::variant)
      .finish("Frequency, ground and atmosphere: what does not depend on the path. Fields are "
              "keyword arguments; enumerations may be given by name ('horizontal') or integer "
              "code (climate=7). Each field's kind is checked when it is set (TypeError); its "
              "value when a prediction uses it (vtprop.Error naming the field).");

  py::class_<Variability> variability(m, "Variability");
  Fields<Variability>(variability, "Variability")
      .add("mode", &Variability::mode)
      .add("location_variability_off", &Variability::location_variability_off)
      .add("situation_variance_off", &Variability::situation_variance_off)
      .finish("How time, location and situation variability are combined into one quantile.");
  // Must come after the Variability class is registered, because converting the constant to a
  // Python object needs the type to be known.
  m.attr("LINKPRED_VARIABILITY") = kLinkpredVariability;

  // Given no owner object, array_t copies the data, so writing to the returned array does not
  // change the Levels object.
  const auto float32_array = [](const std::vector<float>& values) {
    return py::array_t<float>(static_cast<py::ssize_t>(values.size()), values.data());
  };
  // Does not use Fields: there is no Python constructor and no setter, so instances come from the
  // factory functions or a pickle and stay fixed afterwards.
  py::class_<Levels>(m, "Levels",
                     "A list of quantile levels, given as percentages (Levels.percent) or as "
                     "standard normal deviates (Levels.deviates). Every time_percent, "
                     "location_percent and confidence_percent argument takes one in place of "
                     "its numbers.")
      .def_static("percent", [](py::handle values) {
            return Levels::percent(to_float_vector(values, "values_percent"));
          }, py::arg("values_percent"),
          "Percentages strictly between 0 and 100, converted to deviates as the model converts "
          "them (checked where the levels are used).")
      .def_static("deviates", [](py::handle values) {
            return Levels::deviates(to_float_vector(values, "standard_normal_deviates"));
          }, py::arg("standard_normal_deviates"),
          "Standard normal deviates as the model takes them (any finite values); their "
          "percent_values are 100 * QERF(z).")
      .def_static("linkpred_defaults", &Levels::linkpred_defaults,
                  "The point-to-point program's default list of time or of confidence levels: "
                  "50, 90 and 10 % as its stored deviates 0, -1.28155 and +1.28155.")
      .def_property_readonly("percent_values", [float32_array](const Levels& l) {
        return float32_array(l.percent_values);
      }, "The percentages (for deviates, 100 * QERF(z)), float32.")
      .def_property_readonly("deviate_values", [float32_array](const Levels& l) {
        return float32_array(l.deviate_values);
      }, "The deviates the model is given, float32.")
      .def_readonly("given_as_percent", &Levels::given_as_percent)
      .def("__len__", [](const Levels& l) { return l.deviate_values.size(); })
      .def("__repr__", [](const Levels& l) {
        const auto list = [](const std::vector<float>& values) {
          std::string text = "[";
          for (std::size_t i = 0; i < values.size(); ++i) {
            char digits[32];
            // Appends the characters from digits up to the end returned by to_chars. Levels 50 and
            // 10 give "[50, 10]".
            text.append(i ? ", " : "").append(digits, std::to_chars(digits, digits + sizeof digits, values[i]).ptr);
          }
          return text + "]";
        };
        // Shows the list the caller supplied, not the one derived from it, so the text names the
        // factory that was used.
        return l.given_as_percent ? "Levels.percent(" + list(l.percent_values) + ")"
                                  : "Levels.deviates(" + list(l.deviate_values) + ")";
      })
      .def(py::pickle(
          [](const Levels& l) {
            // Stores both lists, so unpickling restores the exact floats without converting
            // percentages again.
            return py::make_tuple(l.percent_values, l.deviate_values, l.given_as_percent);
          },
          [](const py::tuple& state) {
            // Aggregate initialization: the tuple order must match the order of the members in
            // Levels.
            return Levels{state[0].cast<std::vector<float>>(), state[1].cast<std::vector<float>>(),
                          state[2].cast<bool>()};
          }));
  // Needs the Levels registration above, like any conversion of a Levels to Python.
  m.attr("LINKPRED_DEFAULT_LEVELS") = Levels::linkpred_defaults();

  py::class_<AreaParameters> area(m, "AreaParameters");
  // system and variability take whole objects, which are copied in; their single fields cannot be
  // given as keywords here.
  Fields<AreaParameters>(area, "AreaParameters")
      .add("system", &AreaParameters::system)
      .add("tx_height_agl_m", &AreaParameters::tx_height_agl_m)
      .add("rx_height_agl_m", &AreaParameters::rx_height_agl_m)
      .add("tx_siting", &AreaParameters::tx_siting)
      .add("rx_siting", &AreaParameters::rx_siting)
      .add("terrain_irregularity_m", &AreaParameters::terrain_irregularity_m)
      .add("variability", &AreaParameters::variability)
      .finish("An area prediction's set-up: system, antennas, siting, terrain irregularity "
              "(delta h) and variability.");
}

}  // namespace vtprop::python
