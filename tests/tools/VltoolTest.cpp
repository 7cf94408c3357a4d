/*
 * Runs the vltool program as a child process and judges it by its exit code and its output. The
 * tests cover listing and printing embedded resources, converting form files between text and
 * packed form, and printing JSON, imported and model files as trees. What the resource tests
 * expect is computed from the folders on disk, so no list has to be kept up to date. VltoolFiles
 * gives the tests that write input a folder of their own. Round trips are compared through "dump":
 * two trees count as equal when it prints the same text for both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/ConverterTestSupport.h"
#include "support/ModelFixtures.h"
#include "support/Process.h"

namespace fs = std::filesystem;
using vlt::test::ReadFile;
using vlt::test::RunProcess;

namespace {

// The files of the table: the resources folder and the pictures drawn at build time
// (by scripts/pictures and by the renderer's generator).
const fs::path kRoots[] = {RESOURCES_DIR, PICTURES_DIR, GENERATED_RESOURCES_DIR};

std::vector<std::string> ResourceKeys() {
  std::vector<std::string> keys;
  for (const fs::path& root : kRoots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string key = fs::relative(entry.path(), root).generic_string();
      // Hidden entries are left out at both places they can occur: "/." finds one below another
      // folder, and the first character finds one at the top. Only a CMakeLists.txt directly in a
      // root is skipped; one in a subfolder would stay in the list.
      if (key != "CMakeLists.txt" && key.find("/.") == std::string::npos && key.front() != '.')
        keys.push_back(key);
    }
  }
  // Sorted once over all roots, because the tool prints a single list. The order is by byte value,
  // which puts capitals before small letters. Duplicates are not removed, so a key found in two
  // roots would be expected twice.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string ResourceBytes(const std::string& key) {
  for (const fs::path& root : kRoots) {
    if (fs::exists(root / key)) return ReadFile(root / key);
  }
  return {};
}

TEST(Vltool, ListsEveryResourceSorted) {
  auto result = RunProcess({VLTOOL_PATH, "ls"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  std::string expected;
  for (const std::string& key : ResourceKeys()) expected += key + "\n";
  // Comparing the whole text covers missing keys, extra keys and the order in one step.
  EXPECT_EQ(result.output, expected);
}

TEST(Vltool, CatGivesBackEveryResourceByteForByte) {
  // One run for every key: the tool's start-up is far dearer than a file.
  std::vector<std::string> keys = ResourceKeys();
  // Without a key the command below would be a usage error and not a test of the contents.
  ASSERT_FALSE(keys.empty());
  std::vector<std::string> argv{VLTOOL_PATH, "cat"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  auto result = RunProcess(argv);
  EXPECT_EQ(result.exit_code, 0);
  bool multi_chunk = false;
  std::size_t at = 0;
  for (const std::string& key : keys) {
    std::string bytes = ResourceBytes(key);
    // At least one resource has to be larger than 8192 bytes; otherwise the joining of chunks
    // would go untested, which the last check reports.
    multi_chunk |= bytes.size() > 8192;
    // `at` is where this key's bytes begin in the joined output. Output that is too short compares
    // unequal and ends the test, so `at` never passes the end, where compare would throw.
    // Comparing to 0 also keeps binary contents out of the failure message.
    ASSERT_TRUE(result.output.compare(at, bytes.size(), bytes) == 0) << key;
    at += bytes.size();
  }
  // Nothing may follow the last file.
  EXPECT_EQ(at, result.output.size());
  EXPECT_TRUE(multi_chunk) << "no resource spans several chunks";
}

TEST(Vltool, ReportsMissingFilesAndBadCommands) {
  // Exit code 1 is for a command that failed and 2 for a wrong command line. Keys have to match
  // exactly, so a leading slash or a capital letter finds nothing. In the fourth case the first
  // file exists, yet one missing file is enough to make the run fail.
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"cat", "forms/none.vlt"}, 1, "no embedded file"},
      {{"cat", "/forms/config.vlt"}, 1, "no embedded file"},
      {{"cat", "Forms/config.vlt"}, 1, "no embedded file"},
      {{"cat", "forms/config.vlt", "forms/none.vlt"}, 1, "no embedded file"},
      {{"cat"}, 2, "usage"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  // A leading "./" and a doubled slash do not change which file is meant, so this path finds the
  // same resource, unlike the absolute one above.
  auto dotted = RunProcess({VLTOOL_PATH, "cat", "./forms//config.vlt"});
  EXPECT_EQ(dotted.exit_code, 0);
  EXPECT_EQ(dotted.output, ReadFile(fs::path(RESOURCES_DIR) / "forms/config.vlt"));
}

// GoogleTest builds a new fixture for each test, so the initializer of `dir_` makes a new folder
// every time. TearDown removes it even when an assertion has ended the test early.
class VltoolFiles : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    // Binary mode writes line ends and control bytes as given, and the file is closed when the
    // statement ends.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_ = vlt::test::MakeTempDir("veltra-vltool");
};

TEST_F(VltoolFiles, DumpPackAndSaveKeepTheTree) {
  Write("scene.xml",
        "<?vlt version=\"0.1\" encoding=\"utf-8\"?>\n<scene word=\"s\"><data value=\"0.1,2,3\"/>"
        "<a b=\"1\"/><vcomponent word=\"core/pair\"/></scene>");
  auto dump = RunProcess({VLTOOL_PATH, "dump", Path("scene.xml")});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  // Values are held as floats, and the nearest float to 0.1 is about 0.10000000149, which prints
  // as 1.00000001e-01. The comma list becomes one form with three rows and not three forms.
  EXPECT_NE(dump.output.find(
                "<data value=\"1.00000001e-01,2.00000000e+00,3.00000000e+00\" fused=\"3\"/>"),
            std::string::npos)
      << dump.output;
  // Nothing in scene.xml says "left", so this line shows that the "core/pair" component was filled
  // in while loading.
  EXPECT_NE(dump.output.find("<left word=\"first\" value=\"1.00000000e+00\"/>"), std::string::npos);

  auto pack = RunProcess({VLTOOL_PATH, "pack", Path("scene.xml"), Path("packed.bin")});
  ASSERT_EQ(pack.exit_code, 0) << pack.output;
  // A packed file starts with this mark of seven bytes.
  EXPECT_EQ(ReadFile(dir_ / "packed.bin").substr(0, 7), "VLTX02v");
  EXPECT_EQ(RunProcess({VLTOOL_PATH, "dump", Path("packed.bin")}).output, dump.output);

  auto save = RunProcess({VLTOOL_PATH, "save", Path("packed.bin"), Path("out")});
  ASSERT_EQ(save.exit_code, 0) << save.output;
  // The tool adds the extension and prints the path it wrote. Saving under the same name again
  // does not overwrite the file: the second run goes to out__0.vlt, and that copy still dumps like
  // the original.
  EXPECT_EQ(save.output, Path("out.vlt") + "\n");
  EXPECT_EQ(RunProcess({VLTOOL_PATH, "save", Path("packed.bin"), Path("out")}).output,
            Path("out__0.vlt") + "\n");
  EXPECT_EQ(RunProcess({VLTOOL_PATH, "dump", Path("out__0.vlt")}).output, dump.output);

  // No such file is in the test's folder; the path is a key of the embedded table.
  auto embedded = RunProcess({VLTOOL_PATH, "dump", "forms/config.vlt"});
  EXPECT_EQ(embedded.exit_code, 0);
  EXPECT_NE(embedded.output.find("<tree word=\"forms/UI_user_v1.1.vlt\"/>"), std::string::npos)
      << embedded.output;
}

TEST_F(VltoolFiles, JsonPrintsFormsLikeDump) {
  Write("reply.json", R"({"a": 1, "b": ["x", 2]})");
  auto result = RunProcess({VLTOOL_PATH, "json", Path("reply.json")});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // By default a number sits in a "json_number" form of its own. With --inline, as checked at the
  // end, it becomes the value of the named form.
  EXPECT_NE(result.output.find("<json_number value=\"1.00000000e+00\"/>"), std::string::npos)
      << result.output;
  // The mixed array becomes one form with two rows. The words are "x" and an empty one, joined by
  // "|;|", and the values are 0 for the row that has only a word, then 2.
  EXPECT_NE(
      result.output.find("<b word=\"x|;|\" value=\"0.00000000e+00,2.00000000e+00\" fused=\"2\"/>"),
      std::string::npos)
      << result.output;
  auto inlined = RunProcess({VLTOOL_PATH, "json", Path("reply.json"), "--inline"});
  EXPECT_NE(inlined.output.find("<a value=\"1.00000000e+00\"/>"), std::string::npos)
      << inlined.output;
}

TEST_F(VltoolFiles, BadInputGivesMessagesNotCrashes) {
  auto pack = RunProcess({VLTOOL_PATH, "pack", "forms/config.vlt", Path("c.vlt")});
  ASSERT_EQ(pack.exit_code, 0) << pack.output;
  std::string container = ReadFile(dir_ / "c.vlt");
  // Two cuts of one container fail at different steps: with only 45 bytes left the reader stops at
  // a substr, while a body that lacks its last 60 bytes fails in decompression.
  Write("cut_prefix.vlt", container.substr(0, 45));
  Write("cut_body.vlt", container.substr(0, container.size() - 60));
  Write("bad.xml", "<a><b></a>");
  Write("huge.xml",
        "<a value=\"AAAA\" enc=\"2\" edt=\"1\" fdc=\"99999999999\"><b value=\"1\" "
        "fused=\"99999999999\"/></a>");
  Write("escape.xml", "<a><vcomponent word=\"../../../../../../etc/passwd\"/></a>");
  // A folder with a file's extension: the name looks loadable, so the refusal has to come from the
  // kind of entry.
  fs::create_directories(dir_ / "folder.csv");
  Write("device.xml", "<a><vcomponent word=\"" + Path("folder.csv") + "\"/></a>");
  // 5000 open brackets are far beyond the limit of 256, and the text is otherwise well formed, so
  // only the depth can be the reason for the error.
  Write("deep.json", std::string(5000, '[') + std::string(5000, ']'));
  Write("empty.vlt", "");
  // 100000 levels against a limit of 2000. A reader that calls itself for each level could run out
  // of stack here, so the depth has to be checked on the way down.
  std::string deep_xml;
  for (int i = 0; i < 100000; ++i) deep_xml += "<a>";
  for (int i = 0; i < 100000; ++i) deep_xml += "</a>";
  Write("deep.xml", deep_xml);
  // A pipe nobody writes to. Opening one for reading normally blocks until a writer comes, so a
  // tool that waited would hang this test.
  mkfifo(Path("pipe.vlt").c_str(), 0600);

  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"dump", Path("cut_prefix.vlt")}, "substr"},
      {{"dump", Path("cut_body.vlt")}, "decompression failed"},
      {{"dump", Path("bad.xml")}, "vltool dump"},
      {{"dump", Path("missing.vlt")}, "Error loading vlt to form"},
      {{"dump", Path("empty.vlt")}, "vltool dump"},
      {{"dump", Path("escape.xml")}, "leaves the resources folder"},
      {{"dump", Path("device.xml")}, "not a regular file"},
      {{"json", Path("deep.json")}, "nesting deeper than 256"},
      {{"dump", Path("deep.xml")}, "nested deeper than 2000"},
      {{"dump", Path("pipe.vlt")}, "invalid/unknown format"},
      {{"json", Path("missing.json")}, "cannot open"},
      {{"pack", Path("bad.xml"), Path("x.vlt")}, "vltool pack"},
      {{"save", "forms/config.vlt", Path("no/such/folder/x")}, "could not write"},
  };
  // The path in argv[1] is added to each message because it tells which case failed.
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_code, 1) << c.argv[1] << ": " << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos)
        << c.argv[1] << ": " << result.output;
  }

  // Absurd sizes are refused and the rest of the file still loads.
  auto huge = RunProcess({VLTOOL_PATH, "dump", Path("huge.xml")});
  EXPECT_EQ(huge.exit_code, 0) << huge.output;
  EXPECT_NE(huge.output.find("exceeds the limit"), std::string::npos) << huge.output;
  // The pattern stops before the row count, so it checks only that the value was kept.
  EXPECT_NE(huge.output.find("<b value=\"1.00000000e+00\""), std::string::npos) << huge.output;
}

TEST_F(VltoolFiles, RowsOfOneValueDumpAsThatValueAndTheirCount) {
  // 38 bytes that declare 50,000,000 rows of one value.
  Write("declared.xml", "<a><b value=\"1\" fused=\"50000000\"/></a>");
  auto dumped = RunProcess({VLTOOL_PATH, "dump", Path("declared.xml")});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.output.substr(0, 400);
  // Written out, 50,000,000 values of 14 characters and a comma each would take about 750 MB. The
  // limit of 200 bytes holds only if the value is written once. The messages are cut to 400 bytes
  // for the same reason.
  EXPECT_LT(dumped.output.size(), 200u) << dumped.output.substr(0, 400);
  EXPECT_NE(dumped.output.find("<b value=\"1.00000000e+00\" fused=\"50000000\"/>"),
            std::string::npos)
      << dumped.output;
  // The dump reads back as the same rows, and rows that differ are all written.
  Write("again.xml", dumped.output);
  EXPECT_EQ(RunProcess({VLTOOL_PATH, "dump", Path("again.xml")}).output, dumped.output);
  // Packed, its rows are coded as they read, and read back the same.
  auto packed = RunProcess({VLTOOL_PATH, "pack", Path("declared.xml"), Path("declared.vlt")});
  ASSERT_EQ(packed.exit_code, 0) << packed.output;
  EXPECT_EQ(RunProcess({VLTOOL_PATH, "dump", Path("declared.vlt")}).output, dumped.output);
  // The last two rows are equal but the first is not, so the short form does not apply and all
  // three values appear.
  Write("mixed.xml", "<a><b value=\"1,2,2\"/></a>");
  EXPECT_NE(RunProcess({VLTOOL_PATH, "dump", Path("mixed.xml")})
                .output.find("value=\"1.00000000e+00,2.00000000e+00,2.00000000e+00\""),
            std::string::npos);
}

TEST_F(VltoolFiles, ImportPrintsTheImportedTreeOrTheImportersMessage) {
  // Four vertices and two groups with one triangle each. Face indexes in this format count from 1.
  Write("two.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ng a\nf 1 2 3\ng b\nf 1 3 4\n");
  auto mesh = RunProcess({VLTOOL_PATH, "import", Path("two.obj")});
  ASSERT_EQ(mesh.exit_code, 0) << mesh.output;
  EXPECT_NE(mesh.output.find("<imported_data word=\"two.obj\">"), std::string::npos) << mesh.output;
  EXPECT_NE(mesh.output.find("<mesh>"), std::string::npos) << mesh.output;
  EXPECT_NE(mesh.output.find("<triangle"), std::string::npos) << mesh.output;

  // The same file as points: the option decides the kind of form, so no mesh may appear beside the
  // cloud.
  auto points = RunProcess({VLTOOL_PATH, "import", Path("two.obj"), "--pointcloud"});
  ASSERT_EQ(points.exit_code, 0) << points.output;
  EXPECT_NE(points.output.find("<pointcloud>"), std::string::npos) << points.output;
  EXPECT_EQ(points.output.find("<mesh>"), std::string::npos) << points.output;

  // An XML file is not taken for a form file here: its atom records make the importer build a
  // point cloud named "molecule".
  Write("water.xml",
        "<PDBx:datablock><PDBx:atom_siteCategory><PDBx:atom_site><PDBx:Cartn_x>1</PDBx:Cartn_x>"
        "<PDBx:label_comp_id>HOH</PDBx:label_comp_id><PDBx:type_symbol>O</PDBx:type_symbol>"
        "</PDBx:atom_site></PDBx:atom_siteCategory></PDBx:datablock>");
  auto molecule = RunProcess({VLTOOL_PATH, "import", Path("water.xml")});
  ASSERT_EQ(molecule.exit_code, 0) << molecule.output;
  EXPECT_NE(molecule.output.find("<pointcloud word=\"molecule\">"), std::string::npos)
      << molecule.output;

  Write("junk.las", "not lidar");
  // The length is given because the text starts with control bytes: two of them, a blank and seven
  // letters make 10.
  Write("junk.obj", std::string("\x01\x02 nothing", 10));
  // Files that take the importer itself down end its child process only.
  Write("abort.nff", "pp 0 0 1");
  // The vertex asks for one weight while the mesh declares none, so following it leads outside the
  // weights.
  Write("segv.md5mesh",
        "MD5Version 10\nnumJoints 1\nnumMeshes 1\njoints {\n}\nmesh {\n numverts 1\n"
        " vert 0 ( 0 0 ) 0 1\n numtris 1\n tri 0 0 0 0\n numweights 0\n}\n");
  // A face of vertices the file does not have: our PLY reader refuses it.
  Write("segv.ply",
        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n0\n3 0 1 2\n");
  // cloud.xyz is never written, and its message is about the extension, so the type is checked
  // before the file is opened. The last case has an unknown option and gives 2, the code for wrong
  // usage. The cases with "stopped" still exit with 1, like an ordinary error.
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"import", Path("junk.las")}, 1, "too short to be a LAS file"},
      {{"import", Path("junk.obj")}, 1, "[!] "},
      {{"import", Path("abort.nff")}, 1, "The import of \"abort.nff\" stopped: "},
      {{"import", Path("segv.md5mesh")}, 1, "The import of \"segv.md5mesh\" stopped: "},
      {{"import", Path("segv.ply"), "--pointcloud"}, 1, "The import of \"segv.ply\" stopped: "},
      {{"import", Path("cloud.xyz"), "--pointcloud"}, 1, "Invalid pointcloud file type: \".xyz\""},
      {{"import", Path("two.obj"), "--points"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{VLTOOL_PATH};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto result = RunProcess(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.argv[1] << ": " << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos)
        << c.argv[1] << ": " << result.output;
  }
}

}  // namespace

namespace {

TEST(Vltool, ModelPrintsTheFormTreeOfAModelFile) {
  const std::string chain = vlt::test::ModelFixture("chain.onnx").string();
  auto result = RunProcess({VLTOOL_PATH, "model", chain});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // Other lines may come before the tree, so the search starts at its first element. If that is
  // missing, substr throws and the test fails.
  const std::string tree = result.output.substr(result.output.find("<model word=\"model\">"));
  for (const char* piece :
       {"<graph word=\"chain\">", "<inputs>", "<outputs>", "<nodes>", "<initializers>",
        "<points_to word=\"initializer\"/>", "<points_to word=\"node_output\"/>",
        "<data value=\"0.00000000e+00,1.00000000e+00,0.00000000e+00\" fused=\"3\"/>",
        "<node word=\"UserInput\">", "<x value=\"-2.00000000e+00\"/>", "<spline>",
        "<doc_string word=\"Intermediate Node\"/>"}) {
    EXPECT_NE(tree.find(piece), std::string::npos) << piece;
  }

  // With "none" as the engine the run does not fail: the basic layout takes over, and it gives
  // layer numbers but no splines.
  auto fallen = RunProcess({VLTOOL_PATH, "model", "--layout-engine", "none", chain});
  ASSERT_EQ(fallen.exit_code, 0) << fallen.output;
  EXPECT_NE(fallen.output.find("resorting to basic layout"), std::string::npos);
  EXPECT_NE(fallen.output.find("<layer_number"), std::string::npos);
  EXPECT_EQ(fallen.output.find("<spline>"), std::string::npos);

  // With an input file the model runs on it first: relu, then scaled by 2, -1, 0.5.
  const std::filesystem::path dir = vlt::test::MakeTempDir("veltra-vltool");
  vlt::test::RunPython(
      "import sys, numpy as np\nnp.save(sys.argv[1], np.array([3, -1, 4], np.float32))\n",
      {(dir / "x.npy").string()});
  // Relu turns 3, -1, 4 into 3, 0, 4, and the scaling makes 6, -0, 2 of it. Zero times -1 keeps
  // the minus sign in floating point, so the expected text has -0.
  auto ran = RunProcess({VLTOOL_PATH, "model", "--input", (dir / "x.npy").string(),
                         vlt::test::ModelFixture("relu_chain.onnx").string()});
  // This test has no fixture to clean up, so the folder goes before the first assertion that could
  // end the test.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_NE(ran.output.find("<label word=\"XInput\">"), std::string::npos);
  EXPECT_NE(ran.output.find("<tensor word=\"scaled\">"), std::string::npos);
  EXPECT_NE(ran.output.find(
                "<data value=\"6.00000000e+00,-0.00000000e+00,2.00000000e+00\" fused=\"3\"/>"),
            std::string::npos)
      << ran.output.substr(ran.output.find("<tensor word=\"scaled\">"), 400);

  auto broken =
      RunProcess({VLTOOL_PATH, "model", vlt::test::ModelFixture("truncated.onnx").string()});
  // A model cut short is reported under the command's name with exit code 1, like the other
  // failures of the tool.
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.output.find("vltool model: Could not parse ONNX model"), std::string::npos)
      << broken.output;
}

}  // namespace
