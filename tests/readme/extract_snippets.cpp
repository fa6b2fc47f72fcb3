// Writes every C++ block of a Markdown file (```cpp or ```c++ fences, also indented ones) into one
// GoogleTest source: each block becomes the body of a test named after the section it stands in
// (ReadmeSnippet.Streamed_answers_2), compiled at the file's own line numbers (#line), so that an
// error points into the Markdown. The blocks' #include lines go to the top of the file; everything
// else runs inside the test, whose fixture (snippet_harness.hpp) provides the names a snippet takes as
// given.
//
//   velmora_readme_extract README.md readme_snippets.cpp
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Snippet {
  std::string name;
  std::size_t firstLine = 0;  // of the code, 1-based
  std::vector<std::string> lines;
};

std::string_view trimmedLeft(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

bool isCppFence(std::string_view line) {
  const auto fence = trimmedLeft(line);
  if (!fence.starts_with("```")) return false;
  std::string info(trimmedLeft(fence.substr(3)));
  while (!info.empty() && std::isspace(static_cast<unsigned char>(info.back()))) info.pop_back();
  return info == "cpp" || info == "c++" || info == "C++";
}

// "## Streamed answers" gives "Streamed_answers": a test name is letters, digits and underscores.
std::string testName(std::string_view heading) {
  std::string name;
  for (const char c : trimmedLeft(heading)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "Top" : name;
}

std::vector<Snippet> snippets(std::istream& markdown) {
  std::vector<Snippet> found;
  std::string section = "Top";
  int inSection = 0;
  std::string line;
  std::size_t number = 0;
  Snippet* open = nullptr;
  bool inOtherBlock = false;  // a "#" line inside it is no heading
  std::size_t indent = 0;
  while (std::getline(markdown, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inOtherBlock) {
      inOtherBlock = !trimmedLeft(line).starts_with("```");
      continue;
    }
    if (open) {
      if (trimmedLeft(line).starts_with("```")) {
        open = nullptr;
        continue;
      }
      open->lines.push_back(line.substr(std::min(indent, std::min(line.size(), line.find_first_not_of(' ')))));
      continue;
    }
    if (line.starts_with("#")) {
      section = testName(line.substr(line.find_first_not_of('#')));
      inSection = 0;
    } else if (isCppFence(line)) {
      indent = line.find_first_not_of(" \t");
      found.push_back({section + "_" + std::to_string(++inSection), number + 1, {}});
      open = &found.back();
    } else if (trimmedLeft(line).starts_with("```")) {
      inOtherBlock = true;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velmora_readme_extract MARKDOWN OUTPUT.cpp\n";
    return 2;
  }
  std::ifstream markdown(argv[1]);
  if (!markdown) {
    std::cerr << "velmora_readme_extract: cannot read " << argv[1] << '\n';
    return 1;
  }
  const auto found = snippets(markdown);
  if (found.empty()) {
    std::cerr << "velmora_readme_extract: no C++ block in " << argv[1] << '\n';
    return 1;
  }
  std::ostringstream includes;
  std::ostringstream tests;
  for (const auto& snippet : found) {
    tests << "\nTEST_F(ReadmeSnippet, " << snippet.name << ") {\n#line " << snippet.firstLine << " \"" << argv[1]
          << "\"\n";
    for (const auto& line : snippet.lines) {
      const bool include = trimmedLeft(line).starts_with("#include");
      if (include) includes << line << '\n';
      tests << (include ? "" : line) << '\n';
    }
    tests << "}\n";
  }
  std::ofstream out(argv[2]);
  out << "// Made from " << argv[1] << " by velmora_readme_extract (tests/readme): edit the Markdown, not this.\n"
      << "#include \"readme/snippet_harness.hpp\"\n\n"
      << includes.str() << "\nusing namespace velmora::readme;\n" << tests.str();
  out.close();
  if (!out) {
    std::cerr << "velmora_readme_extract: cannot write " << argv[2] << '\n';
    return 1;
  }
}
