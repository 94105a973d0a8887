// Any bytes as a typed file name. fileResolveName either raises 64 or 68,
// or gives a complete path of at most MAX_PATH_CHARS characters whose typed
// part is upper case and made of components of eight characters and an
// extension of three.
#include <unistd.h>

#include <climits>
#include <optional>
#include <vector>

#include "files/files.h"
#include "files/host_files.h"
#include "fuzz_check.h"
#include "runtime/raise.h"

namespace {

// The working directory's components as the resolver copies them. They
// keep the host's spelling, and so are told apart from typed components,
// which are upper case and short, by their place at the path's start.
std::vector<Text> workingComponents;

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char upperCase(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

struct Outcome {
  std::optional<ResolvedName> resolved;
  int16_t error = 0;
  bool operator==(const Outcome& other) const {
    if (error != other.error || resolved.has_value() != other.resolved.has_value()) return false;
    return !resolved ||
           (resolved->path == other.resolved->path &&
            resolved->isPattern == other.resolved->isPattern);
  }
};

Outcome resolve(TextView name) {
  try {
    return {fileResolveName(name)};
  } catch (const RaisedError& raised) {
    return {std::nullopt, raised.number};
  }
}

std::vector<TextView> componentsOf(TextView path) {
  std::vector<TextView> components;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return components;
}

void requireTypedComponent(TextView component) {
  for (char c : component) {
    require(!isLower(c), "the typed part is upper case");
    require(static_cast<unsigned char>(c) >= 32 && FORBIDDEN_NAME_CHARS.find(c) == TextView::npos,
            "no control byte or forbidden character in a component");
  }
  if (component.empty()) return;
  require(component.front() != '.', "no component is \".\", \"..\" or begins with a dot");
  const size_t dot = component.find('.');
  require(dot == TextView::npos || component.find('.', dot + 1) == TextView::npos,
          "at most one dot in a component");
  const size_t nameChars = dot == TextView::npos ? component.size() : dot;
  require(nameChars <= 8, "at most eight characters before the dot");
  require(dot == TextView::npos || component.size() - dot - 1 <= 3,
          "at most three characters after the dot");
}

// The components after "X:\": first any taken whole from the working
// directory, then the typed ones.
void requireComponents(TextView path) {
  const std::vector<TextView> components = componentsOf(path.substr(3));
  size_t i = 0;
  while (i < components.size() && i < workingComponents.size() &&
         components[i] == workingComponents[i]) {
    ++i;
  }
  for (; i < components.size(); ++i) requireTypedComponent(components[i]);
}

void requireResolved(const ResolvedName& resolved, char drive) {
  const TextView path = resolved.path;
  require(path.size() <= MAX_PATH_CHARS, "at most 129 characters");
  require(path.size() >= 3 && path[0] == drive && path[1] == ':' && isSeparator(path[2]),
          "the path begins with the drive, a colon and a separator");
  requireComponents(path);
  const TextView last = componentsOf(path.substr(3)).back();
  require(resolved.isPattern == (last.find_first_of("*?") != TextView::npos),
          "the pattern flag tells whether the last component holds * or ?");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char cwd[PATH_MAX];
  require(getcwd(cwd, sizeof cwd) != nullptr, "a working directory");
  for (TextView component : componentsOf(TextView(cwd).substr(1))) {
    workingComponents.emplace_back(component);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TextView name = bytesOf(data, size);
  const bool hasDrive = name.size() >= 2 && name[1] == ':';
  const char drive = hasDrive ? upperCase(name[0]) : HOST_DRIVE;
  const TextView rest = hasDrive ? name.substr(2) : name;
  const bool relative = rest.empty() || !isSeparator(rest.front());

  const Outcome outcome = resolve(name);
  require(outcome.resolved || outcome.error == 64 || outcome.error == 68,
          "a path, or error 64 or 68");
  require((outcome.error == 68) == (relative && drive != HOST_DRIVE),
          "68 exactly for a relative name on a drive other than the working one");
  if (outcome.resolved) requireResolved(*outcome.resolved, drive);

  Text upper(name);
  for (char& c : upper) c = upperCase(c);
  require(resolve(upper) == outcome, "the case of the typed letters makes no difference");

  // A path from the root holds nothing of the working directory, and
  // resolving it again changes nothing.
  if (outcome.resolved && !relative) {
    require(resolve(outcome.resolved->path) == outcome, "a path from the root resolves to itself");
  }
  return 0;
}
