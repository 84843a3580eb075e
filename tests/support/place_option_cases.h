// The command lines that choose where the pieces are, "-C DIR" and "-B", as
// dolmer-list and dolmer-pack read them alike: each form they are given in,
// and each command line they refuse, with its message.
#pragma once

#include <string>
#include <vector>

#include "core/piece_places.h"

namespace dolmer::testing {

struct PlaceOptionCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  PiecePlace place;
  std::vector<std::string> containers;
};

inline std::vector<PlaceOptionCase> placeOptionCases() {
  const PiecePlace asDolmer;
  const PiecePlace beside{PiecePlace::Kind::kBeside, {}};
  const auto in = [](const char* folder) {
    return PiecePlace{PiecePlace::Kind::kInFolder, folder};
  };
  return {
      {"none", {"x"}, asDolmer, {"x"}},
      {"-C DIR", {"-C", "out", "x"}, in("out"), {"x"}},
      {"-CDIR", {"-Cout", "x"}, in("out"), {"x"}},
      {"--directory=DIR", {"--directory=out", "x"}, in("out"), {"x"}},
      {"--directory DIR", {"--directory", "out", "x"}, in("out"), {"x"}},
      {"--dir=DIR prefix", {"--dir=a b/", "x"}, in("a b/"), {"x"}},
      {"-qC DIR cluster", {"-qC", "out", "x"}, in("out"), {"x"}},
      {"-qCDIR cluster", {"-qCout", "x"}, in("out"), {"x"}},
      {"after the container", {"x", "-C", "out"}, in("out"), {"x"}},
      {"the next word whatever it is", {"-C", "--", "x"}, in("--"), {"x"}},
      {"a DIR that looks like an option", {"-C", "-B", "x"}, in("-B"), {"x"}},
      {"the last -C wins", {"-C", "a", "--directory=b", "x"}, in("b"), {"x"}},
      {"-B", {"-B", "x"}, beside, {"x"}},
      {"--beside", {"--beside", "x"}, beside, {"x"}},
      {"--bes prefix", {"--bes", "x"}, beside, {"x"}},
      {"-qB cluster", {"-qB", "x"}, beside, {"x"}},
      {"-B twice", {"-B", "x", "--beside"}, beside, {"x"}},
      {"after --, names", {"--", "-B", "-Cout"}, asDolmer, {"-B", "-Cout"}},
  };
}

struct WrongPlaceCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  const char* message;
};

inline std::vector<WrongPlaceCase> wrongPlaceCases() {
  const char* const both = "-C and --beside cannot be used together";
  const char* const empty = "-C: the folder name is empty";
  return {
      {"-C then -B", {"-C", "out", "-B", "x"}, both},
      {"-B then -C", {"--beside", "x", "--directory=out"}, both},
      {"-BC joined", {"-BCout", "x"}, both},
      {"-C '' ", {"-C", "", "x"}, empty},
      {"--directory=", {"--directory=", "x"}, empty},
      {"-C at the end", {"x", "-C"}, "option requires an argument -- 'C'"},
      {"--directory at the end", {"x", "--directory"}, "option '--directory' requires an argument"},
      {"--beside=1", {"--beside=1", "x"}, "option '--beside' doesn't allow an argument"},
      {"-C DIR and no container", {"-C", "out"}, "missing container operand"},
  };
}

}  // namespace dolmer::testing
