#include "areapred/dialogue.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "areapred/console.hpp"
#include "areapred/editor.hpp"
#include "areapred/parameters.hpp"
#include "areapred/tables.hpp"
#include "vt/model.hpp"

namespace areapred {

namespace {

// The output file, kept open from one table to the next and closed (with everything
// written so far) when another file is named or the program ends.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // Creates the file; fails when it exists already (or cannot be created at all).
  bool create_new(const std::string& name) { return open(name, "wx"); }
  // Opens the file for writing, its former content replaced.
  bool open_replacing(const std::string& name) { return open(name, "w"); }

  // Closes the file; false when what was written to it did not all reach it.
  bool close() {
    if (file_ == nullptr) return true;
    const bool written = !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return written && closed;
  }
  // Hands everything written so far to the file; false when it did not all reach it.
  bool flush() {
    if (file_ == nullptr) return true;
    return std::fflush(file_) == 0 && !std::ferror(file_);
  }
  std::FILE* get() const { return file_; }
  const std::string& name() const { return name_; }

 private:
  bool open(const std::string& name, const char* mode) {
    // A typed NUL byte would cut the name short and open some other file.
    if (name.find('\0') != std::string::npos) {
      errno = EINVAL;
      return false;
    }
    file_ = std::fopen(name.c_str(), mode);
    name_ = name;
    return file_ != nullptr;
  }
  std::FILE* file_ = nullptr;
  std::string name_;
};

enum class Outcome { table, end, failed };

class Dialogue {
 public:
  Dialogue(std::FILE* in, std::FILE* out, std::FILE* err) : console_(in, out), err_(err) {}

  int run() {
    const int status = converse();
    // Tables that did not all reach their file are a failure, not a normal end.
    if (!output_.close()) return write_failed();
    // So is input that could not be read: it ended the session, but not as its end does.
    if (const int error = console_.read_error(); error != 0 && status == 0) {
      console_.flush();
      std::fprintf(err_, "areapred: standard input could not be read: %s\n",
                   std::strerror(error));
      std::fflush(err_);
      return 1;
    }
    return status;
  }

 private:
  int converse() {
    banner();
    for (;;) {
      if (!edit()) return 0;
      const auto title = ask_title();
      if (!title) return 0;
      const Outcome outcome = open_output();
      if (outcome == Outcome::end) return 0;
      if (outcome == Outcome::failed) return 1;
      tabulate(model_, parameters_, console_, output_.get());
      // The table is on disk while the user decides what to do next.
      if (!output_.flush()) return write_failed();
      const auto exit = console_.yes("exit (N)?");
      if (!exit || *exit) return 0;
    }
  }

  // One line on the error stream naming the file, every byte of the name as typed.
  void report_file(std::string_view what, const std::string& name, int error) {
    console_.flush();
    std::fputs("areapred: ", err_);
    std::fwrite(what.data(), 1, what.size(), err_);
    std::fputc(' ', err_);
    std::fwrite(name.data(), 1, name.size(), err_);
    std::fprintf(err_, ": %s\n", std::strerror(error));
    std::fflush(err_);
  }

  int write_failed() {
    report_file("cannot write the output file", output_.name(), errno);
    output_.close();
    return 1;
  }

  void banner() {
    console_.record(" ");
    console_.record(" ");
    console_.record("     The Voskar-Telin Model of Radio Propagation");
    console_.record("     in the Area Prediction mode");
    console_.record(" ");
    console_.record("     Input:");
  }

  // The four groups, again while the user asks for more editing; false when the user
  // ends the program (or the input ends).
  bool edit() {
    ParameterGroup* groups[] = {&parameters_.system, &parameters_.environment,
                                &parameters_.statistical, &parameters_.tabulation};
    for (;;) {
      for (ParameterGroup* group : groups) {
        for (const auto& line : group->caption) console_.record(line);
        if (EDGRP(console_, *group) == 1) return false;
      }
      const auto more = console_.yes("...needs editing (N)?");
      if (!more) return false;
      if (!*more) return true;
    }
  }

  std::optional<bool> ask_title() {
    console_.prompt("   A title?");
    const auto answer = console_.text_answer(title_answer_width);
    if (!answer) return std::nullopt;
    set_title(parameters_, *answer);
    return true;
  }

  // Asks for the output file until one is open (or the user is done).
  Outcome open_output() {
    for (;;) {
      std::string question = "   and the output file: ";
      question += parameters_.output_name();
      question += "?";
      console_.prompt(question);
      const auto answer = console_.text_answer(output_name_width);
      if (!answer) return Outcome::end;
      apply_output_file_answer(parameters_, *answer);
      if (parameters_.output_pending == 0) return Outcome::table;

      // The earlier file is closed first, so that naming it again and replacing its
      // content starts from a file with nothing of it left buffered.
      if (!output_.close()) {
        write_failed();
        return Outcome::failed;
      }
      const std::string name(parameters_.output_name());
      if (!output_.create_new(name)) {
        const auto overwrite = console_.yes(" ! " + name + " exists.  Overwrite?");
        if (!overwrite) return Outcome::end;
        if (!*overwrite) continue;
        if (!output_.open_replacing(name)) {
          report_file("cannot open the output file", name, errno);
          return Outcome::failed;
        }
      }
      std::fputs(" \n", output_.get());
      parameters_.output_pending = 0;
      return Outcome::table;
    }
  }

  vt::Model model_{vt::Variant::standard};
  AreaParameters parameters_;
  Console console_;
  OutputFile output_;
  std::FILE* err_;
};

}  // namespace

int run_dialogue(std::FILE* in, std::FILE* out, std::FILE* err) {
  const int status = Dialogue(in, out, err).run();
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("areapred: the dialogue could not be written to standard output\n", err);
    return 1;
  }
  return status;
}

}  // namespace areapred
