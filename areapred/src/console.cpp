/*
 * Writes records and prompts to the output stream and turns typed lines into fixed-width answers.
 * Each question builds on a simpler call: yes prompts and then takes a character answer, which is
 * itself a text answer of width 1.
 */
#include "areapred/console.hpp"

#include "textio/records.hpp"

namespace areapred {

void Console::record(std::string_view record) {
  std::string text;
  textio::append_record(text, record);
  std::fwrite(text.data(), 1, text.size(), out_);
}

void Console::prompt_record(std::string_view record) {
  std::string text;
  textio::append_prompt(text, record);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Console::prompt(std::string_view text) {
  std::string record = "  ";
  record += text;
  record += ' ';
  prompt_record(record);
}

std::optional<std::string> Console::text_answer(std::size_t width) {
  std::fflush(out_);
  std::string line;
  if (!reader_.next(line)) return std::nullopt;
  // Cuts as well as pads, so with width 1 an empty line becomes one blank and character_answer can
  // take front() without a check.
  line.resize(width, ' ');
  return line;
}

std::optional<char> Console::character_answer() {
  auto answer = text_answer(1);
  if (!answer) return std::nullopt;
  return answer->front();
}

std::optional<bool> Console::yes(std::string_view text) {
  prompt(text);
  const auto answer = character_answer();
  if (!answer) return std::nullopt;
  return *answer == 'y' || *answer == 'Y';
}

}  // namespace areapred
