/*
 * Turns the users file into a list of users, all or nothing. LoadUsers reads the file whole and
 * hands its text to ParseUsers, which checks line by line and stops at the first bad one. *out is
 * assigned only after the last line has passed, so a failure leaves the caller's list as it was.
 */
#include "auth/users.h"

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>

#include "auth/password.h"

namespace auth {
namespace {

common::Error LineError(size_t line, std::string_view reason) {
  return common::Error::New(fmt::format("строка {}: {}", line, reason));
}

}  // namespace

const char* RoleName(Role role) { return role == Role::kAdmin ? "admin" : "viewer"; }

common::Error ParseUsers(std::string_view text, std::vector<User>* out) {
  std::vector<User> users;
  std::set<std::string, std::less<>> names;
  size_t number = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number matches what an editor
    // shows.
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    const size_t first = line.find(':');
    // Only the first two colons separate fields; a later one would belong to the hash.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      return LineError(number, "нужен вид имя:роль:хеш");
    }
    User user;
    user.name = std::string(line.substr(0, first));
    const std::string_view role = line.substr(first + 1, second - first - 1);
    user.hash = std::string(line.substr(second + 1));
    if (user.name.empty()) return LineError(number, "пустое имя пользователя");
    // unsigned char matters: as a signed char, the UTF-8 bytes of a Cyrillic name would be
    // negative and fail the < 0x20 test.
    for (unsigned char c : user.name) {
      if (c < 0x20 || c == 0x7f) return LineError(number, "управляющий символ в имени");
    }
    if (role == "admin") {
      user.role = Role::kAdmin;
    } else if (role == "viewer") {
      user.role = Role::kViewer;
    } else {
      return LineError(number, "роль должна быть viewer или admin");
    }
    // UsableHash runs crypt on a hash whose setting it accepts, so loading time grows with the
    // number of users.
    if (!UsableHash(user.hash)) {
      return LineError(number,
                       "хеш пароля не распознан или слишком слабый (нужен yescrypt, "
                       "см. scostat --hash-password)");
    }
    // Names compare byte by byte: "Anna" and "anna" are two users.
    if (!names.insert(user.name).second) {
      return LineError(number, fmt::format("пользователь {} уже описан выше", user.name));
    }
    users.push_back(std::move(user));
  }
  if (users.empty()) return common::Error::New("в файле нет ни одного пользователя");
  *out = std::move(users);
  return {};
}

common::Error LoadUsers(const std::string& path, std::vector<User>* out) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // An empty file gets past this test, since inserting nothing sets failbit on text and not on
  // file; ParseUsers then reports that there are no users.
  if (!file || file.bad()) {
    return common::Error::New(fmt::format("Не удалось прочитать файл пользователей {}", path));
  }
  if (common::Error err = ParseUsers(text.str(), out)) {
    return common::Error::New(fmt::format("Ошибка в файле пользователей {}: {}", path, err.Message()));
  }
  return {};
}

}  // namespace auth
