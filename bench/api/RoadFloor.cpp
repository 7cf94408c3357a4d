// The floors of python_road.py, in a process of their own beside the
// program under measure:
// - a reply socket at the URL given, answering every request with two bytes
//   (the bare exchange a request's bytes cost at least);
// - on standard input, one line per model: "model <path>" opens a bare
//   runtime session of the file's bytes and lays its graph out with "dot",
//   then writes "done" on standard output.
//
//   road_floor <url>
#include <onnx/onnx_pb.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "../model/ModelFloor.h"
#include "NngFloor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: road_floor <url>\n";
    return 2;
  }
  const vlt::bench::BareServer server(argv[1]);
  const vlt::ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "floor");
  std::cout << "listening" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("model ", 0) == 0) {
      std::ifstream file(line.substr(6), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      onnx::ModelProto model;
      model.ParseFromString(bytes);
      vlt::bench::BareSession(environment, bytes);
      vlt::bench::BareDot(model.graph());
    }
    std::cout << "done" << std::endl;
  }
  return 0;
}
