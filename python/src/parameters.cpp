// Enumerations and the parameter objects. Each parameter object takes its fields as keyword
// arguments (unknown names are a TypeError) and checks every assignment, so a wrong value
// is reported under the field's name when it is set, not later inside a prediction.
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

  // Keeps a reference to the class_, not a copy, so the class_ has to be a named local that
  // outlives the builder. bind_parameters uses the builder as a temporary: the add calls chain on
  // it and finish ends the same statement.
  Fields(py::class_<T>& cls, std::string class_name) : cls_(cls), class_name_(std::move(class_name)) {}

  // Registers one field as a Python property and stores its setter, getter and formatter under the
  // same name for finish. The member's type picks the conversion and the text at compile time, so
  // a new field needs just one more add call.
  template <class Member>
  Fields& add(const char* name, Member T::*member) {
    const std::string field = name;
    // Captures the name and the member pointer by value, because the closure lives on in the
    // Python class long after the builder and this call's locals are gone.
    Setter set = [field, member](T& self, py::handle value) { self.*member = convert<Member>(value, field); };
    // py::cast copies the member it is given. Reading area.system from Python therefore yields a
    // separate object, and setting a field on it leaves area unchanged; a nested object is changed
    // by assigning a whole one back.
    Getter get = [member](const T& self) { return py::cast(self.*member); };
    Formatter format = [member](const T& self) { return text_of(self.*member); };
    // The property runs the same setter that finish gives to the constructor and to unpickling, so
    // all three ways of setting a field convert, check and name errors alike.
    cls_.def_property(name, get, [set](T& self, py::object value) { set(self, value); });
    // The maps sort by name, which would put climate before frequency_mhz. This list keeps the
    // order of the add calls for the repr and the pickled state.
    order_.push_back(field);
    setters_[field] = set;
    getters_[field] = get;
    formatters_[field] = format;
    return *this;
  }

  // T(**fields) and a repr that lists every field.
  void finish(const char* doc) {
    // The lambdas below outlive the builder, so they capture copies of its maps and never `this`.
    // The copies are taken here, so finish must come after the last add: a field added later would
    // be a property that the constructor does not accept.
    auto setters = setters_;
    const std::string class_name = class_name_;
    cls_.doc() = doc;
    cls_.def(py::init([setters, class_name](const py::kwargs& fields) {
      // Starts from the C++ defaults, so a field left out of the call keeps its default value.
      T value{};
      for (const auto& [key, field_value] : fields) {
        const std::string name = py::str(key).cast<std::string>();
        const auto setter = setters.find(name);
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
        text << (i ? ", " : "") << order[i] << "=" << formatters.at(order[i])(self);
      }
      text << ")";
      return text.str();
    });
    // Pickles as a dict keyed by field name, not by position, and restores through the checking
    // setters. A field absent from the dict keeps its default; a name with no setter makes at()
    // throw std::out_of_range, which pybind11 turns into an IndexError.
    cls_.def(py::pickle(
        [getters, order](const T& self) {
          py::dict state;
          for (const auto& name : order) state[py::str(name)] = getters.at(name)(self);
          return state;
        },
        [setters](const py::dict& state) {
          T value{};
          for (const auto& [key, field_value] : state) {
            setters.at(py::str(key).cast<std::string>())(value, field_value);
          }
          return value;
        }));
  }

 private:
  template <class Member>
  static Member convert(py::handle value, const std::string& field) {
    // The branches match exact types. A member of another arithmetic type, such as double or int,
    // would reach the last branch, where py::type::of does not compile for it, so such a field
    // needs its own branch here and in text_of.
    if constexpr (std::is_same_v<Member, float>) {
      return to_float(value, field);
    } else if constexpr (std::is_same_v<Member, bool>) {
      return to_bool(value, field);
    } else if constexpr (std::is_enum_v<Member>) {
      return to_enum<Member>(value, field);
    } else {
      // Tests the type before casting so that the error names the field; a failed cast would raise
      // pybind11's general message instead. None is no instance either, so a nested object cannot
      // be cleared with None.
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
      // The shortest form of a float, at worst like -1.1754944e-38, takes far fewer than 32
      // characters, so the error code is not examined. to_chars writes no terminating zero, hence
      // the string is built from the two pointers.
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
      return std::string(digits, end);
    } else if constexpr (std::is_same_v<Member, bool>) {
      return value ? "True" : "False";
    } else if constexpr (std::is_enum_v<Member>) {
      // str of a pybind11 enumerator gives Polarization.horizontal, whereas its repr would add the
      // number.
      return py::str(py::cast(value)).template cast<std::string>();
    } else {
      // Uses the nested object's own repr, so an AreaParameters prints a complete
      // SystemParameters(...) inside its own parentheses.
      return py::repr(py::cast(value)).template cast<std::string>();
    }
  }

  py::class_<T>& cls_;
  std::string class_name_;
  std::vector<std::string> order_;
  std::map<std::string, Setter> setters_;
  std::map<std::string, Getter> getters_;
  std::map<std::string, Formatter> formatters_;
};

}  // namespace

// None means the default system. Otherwise the result is a copy, so a prediction works on its own
// values even if Python changes the object meanwhile. The fields need no second check here, since
// the setters checked them on assignment.
SystemParameters system_argument(py::handle value) {
  if (value.is_none()) return SystemParameters{};
  if (!py::isinstance<SystemParameters>(value)) throw_type_error("system", "a SystemParameters", value);
  return value.cast<SystemParameters>();
}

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
        return std::string(Warning{level}.text());
      }, "One line of plain text; empty for none.");
  py::enum_<PathType>(m, "PathType")
      .value("line_of_sight", PathType::line_of_sight)
      .value("single_horizon", PathType::single_horizon)
      .value("double_horizon", PathType::double_horizon);
  py::enum_<DominantMode>(m, "DominantMode")
      .value("line_of_sight", DominantMode::line_of_sight)
      .value("diffraction", DominantMode::diffraction)
      .value("troposcatter", DominantMode::troposcatter);
  py::enum_<Siting>(m, "Siting", "How carefully an antenna site was chosen.")
      .value("random", Siting::random)
      .value("careful", Siting::careful)
      .value("very_careful", Siting::very_careful);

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
              "keyword arguments; enumerations may be given by name ('horizontal').");

  py::class_<Variability> variability(m, "Variability");
  Fields<Variability>(variability, "Variability")
      .add("mode", &Variability::mode)
      .add("location_variability_off", &Variability::location_variability_off)
      .add("situation_variance_off", &Variability::situation_variance_off)
      .finish("How time, location and situation variability are combined into one quantile.");
  // The assignment converts the constant to a Python object at once, which works only when
  // Variability is already registered. Moving this line above the class would make the import
  // fail.
  m.attr("LINKPRED_VARIABILITY") = kLinkpredVariability;

  // Its system and variability fields take the last branch of convert, so they accept instances of
  // the two classes above and, unlike system_argument, do not read None as the default.
  py::class_<AreaParameters> area(m, "AreaParameters");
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
