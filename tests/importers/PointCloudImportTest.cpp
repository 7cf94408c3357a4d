// Point-cloud files into forms: LAS and LAZ lidar files, PDBML molecules and
// the choice of importer by extension.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "ImportTestSupport.h"
#include "LasWriter.h"
#include "form/Form.h"
#include "importers/LasReader.h"
#include "importers/LidarDataLoad.h"
#include "importers/PdbmlDataLoad.h"
#include "support/ConverterTestSupport.h"
#include "support/FormExpect.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using las::test::Bytes;
using vlt::test::At;

namespace {

using PointCloudFiles = vlt::test::ImportFolder;

// A record of format 0 to 3 at (x, y, z) in file units with an intensity and a colour.
Bytes Record(unsigned format, std::int32_t x, std::int32_t y, std::int32_t z,
             std::uint16_t intensity, std::uint16_t r = 0, std::uint16_t g = 0,
             std::uint16_t b = 0) {
  // Starts from zeros, so any field not written below reads as zero. The four fields copied here
  // have the same offsets in the later formats too, which is why the tests can also pass 4, 6, 7
  // and 10. The copies use host byte order, which matches the little-endian LAS layout only on a
  // little-endian machine.
  Bytes record(las::test::BaseRecordLength(format), 0);
  std::memcpy(record.data(), &x, 4);
  std::memcpy(record.data() + 4, &y, 4);
  std::memcpy(record.data() + 8, &z, 4);
  std::memcpy(record.data() + 12, &intensity, 2);
  // In formats 0 to 5 the low three bits hold the return number and the next three the number of
  // returns, so this says return 1 of 1 (value 9).
  record[14] = 1 | (1 << 3);
  // Format 3 has an 8-byte GPS time before the colour, which moves it from offset 20 to 28. For
  // other formats r, g and b are silently dropped.
  if (format == 2 || format == 3) {
    const std::uint16_t rgb[3] = {r, g, b};
    std::memcpy(record.data() + (format == 2 ? 20 : 28), rgb, 6);
  }
  return record;
}

// The scale of 1 on each axis lets the tests compare the integers given to Record directly with
// the loaded positions.
las::test::LasFile File(unsigned format, std::vector<Bytes> records, bool compressed = false) {
  las::test::LasFile file;
  file.format = format;
  file.scale[0] = file.scale[1] = file.scale[2] = 1.0;
  file.records = std::move(records);
  file.compressed = compressed;
  return file;
}

TEST_F(PointCloudFiles, LidarFileBecomesOneCentredFusedCloud) {
  // X from 0 to 10, Y from 0 to 20, Z from 5 to 7, as the file's header says.
  const std::string path =
      Write("cloud.las", las::test::WriteLas(File(3, {Record(3, 0, 0, 5, 100, 10, 20, 30),
                                                      Record(3, 10, 20, 7, 200, 255, 0, 5),
                                                      Record(3, 4, 8, 6, 0, 1, 2, 3)})));
  // Goes through the Converter, so this also covers the choice of importer for ".las"; the tests
  // that call Lidar::loadLidar skip that step.
  vlt::Converter converter;
  const std::shared_ptr<Form> root = converter.LoadPointCloud(path);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->type, "imported_data");
  EXPECT_EQ(root->word[0], "cloud.las");
  // The x extent of 10 plus 0.001 is the divisor, although the file's Y extent of 20 is larger.
  EXPECT_NEAR(At(*root, "scale/x").value[0], 1000.0 / 10.001, 1e-3);
  const Form& cloud = At(*root, "pointcloud");
  EXPECT_EQ(cloud.word[0], "lidar");
  // The cloud is moved by minus the middle of its bounds: x -(0 + 10) / 2 = -5, y -(5 + 7) / 2 =
  // -6 from the file's Z, and z -(0 + 20) / 2 = -10 from the file's Y.
  EXPECT_EQ(At(cloud, "position/x").value[0], -5.0f);
  EXPECT_EQ(At(cloud, "position/y").value[0], -6.0f);
  EXPECT_EQ(At(cloud, "position/z").value[0], -10.0f);
  EXPECT_EQ(At(cloud, "point_size").value[0], 5.0f);
  for (const char* tag : {"renderable", "skip_children", "particle_texture", "elevation_texture",
                          "point_is_circle", "point_is_deep", "rotation"}) {
    EXPECT_TRUE(cloud.HasProperty(tag)) << tag;
  }
  const Form& vertex = At(cloud, "vertex");
  EXPECT_EQ(vertex.uuid.size(), 3u);
  // The rows keep the file's own coordinates and order; the centring is held only in the position
  // of the cloud form, so applying it here as well would shift the points twice.
  EXPECT_EQ(At(vertex, "position/x").value, (Form::Fused<float>{0, 10, 4}));
  EXPECT_EQ(At(vertex, "position/y").value, (Form::Fused<float>{5, 7, 6}));  // the file's Z is up
  EXPECT_EQ(At(vertex, "position/z").value, (Form::Fused<float>{0, 20, 8}));
  // The height within the Z bounds, from 0 to 1: (5 - 5) / 2 = 0, (7 - 5) / 2 = 1, (6 - 5) / 2 =
  // 0.5.
  EXPECT_EQ(At(vertex, "texture_coord/t").value, (Form::Fused<float>{0, 1, 0.5f}));
  EXPECT_EQ(At(vertex, "texture_coord/s").value, (Form::Fused<float>{0, 0, 0}));
  // Colours never above 255: one 8-bit factor for the file, also for the intensity.
  EXPECT_FLOAT_EQ(At(vertex, "color/r").value[1], 1.0f);
  EXPECT_FLOAT_EQ(At(vertex, "color/b").value[0], static_cast<float>(30 / 255.0));
  EXPECT_FLOAT_EQ(At(vertex, "intensity").value[1], static_cast<float>(200 / 255.0));
  // Every form of the vertex has a row per point, each with its own id.
  Form::TreeRecurse(const_cast<Form*>(&vertex), [](Form* form) {
    // The callback must only read, since the const_cast is there just to satisfy TreeRecurse. The
    // three arrays are parallel, so a resize that misses one of them shows up here with the form's
    // type.
    EXPECT_EQ(form->value.size(), 3u) << form->type;
    EXPECT_EQ(form->word.size(), 3u) << form->type;
    EXPECT_EQ(form->uuid.size(), 3u) << form->type;
  });
  EXPECT_NE(At(vertex, "position").uuid[0], At(vertex, "position").uuid[1]);
}

TEST_F(PointCloudFiles, ColourAndIntensityScaleBySixteenBitsWhenAnyValueExceeds255) {
  const auto root = Lidar::loadLidar(
      Write("wide.las", las::test::WriteLas(File(2, {Record(2, 0, 0, 0, 65535, 256, 0, 0),
                                                     Record(2, 1, 1, 1, 10, 255, 65535, 0)}))));
  const Form& vertex = At(*root, "pointcloud/vertex");
  EXPECT_FLOAT_EQ(At(vertex, "color/r").value[0], static_cast<float>(256 / 65535.0));
  // The second point's red of 255 alone would fit 8 bits, but the larger values elsewhere set the
  // divisor for the file, so it becomes about 0.004 and not 1.
  EXPECT_FLOAT_EQ(At(vertex, "color/r").value[1], static_cast<float>(255 / 65535.0));
  EXPECT_FLOAT_EQ(At(vertex, "intensity").value[0], 1.0f);
}

TEST_F(PointCloudFiles, FormatsWithoutColourHaveNoColourAndAFlatCloudSitsAtTheBottom) {
  // Both points have Z = 3, so the height range is 0 and the elevation coordinate must come out as
  // 0 for both, not as NaN.
  for (unsigned format : {0u, 1u}) {
    const auto root = Lidar::loadLidar(
        Write("flat.las", las::test::WriteLas(File(
                              format, {Record(format, 0, 0, 3, 7), Record(format, 2, 1, 3, 9)}))));
    const Form& vertex = At(*root, "pointcloud/vertex");
    EXPECT_FALSE(vertex.HasProperty("color")) << format;
    EXPECT_EQ(At(vertex, "texture_coord/t").value, (Form::Fused<float>{0, 0}))
        << "equal Z bounds divide by nothing";
    EXPECT_FLOAT_EQ(At(vertex, "intensity").value[1], static_cast<float>(9 / 255.0));
  }
}

TEST_F(PointCloudFiles, LaterFormatsGivePositionsAndIntensityWithoutColour) {
  for (unsigned format : {4u, 6u, 7u, 10u}) {
    las::test::LasFile file =
        File(format, {Record(format, 1, 2, 3, 300), Record(format, 4, 5, 6, 600)});
    // Formats 6 to 10 arrived with LAS 1.4 and format 4 with 1.3, so the header's version has to
    // agree with the format.
    file.version_minor = format >= 6 ? 4 : 3;
    const auto root = Lidar::loadLidar(Write("late.las", las::test::WriteLas(file)));
    const Form& vertex = At(*root, "pointcloud/vertex");
    EXPECT_FALSE(vertex.HasProperty("color")) << format;
    // Form z carries the file's Y, hence 2 and 5 and not 3 and 6.
    EXPECT_EQ(At(vertex, "position/z").value, (Form::Fused<float>{2, 5})) << format;
    EXPECT_FLOAT_EQ(At(vertex, "intensity").value[1], static_cast<float>(600 / 65535.0)) << format;
  }
}

TEST_F(PointCloudFiles, LazLoadsTheSamePointsAsTheLasItWasMadeFrom) {
  const std::vector<Bytes> records = las::test::MakeRecords(3, 0, 5000, 21);
  las::test::LasFile plain = File(3, records);
  las::test::LasFile packed = File(3, records, true);
  // Splits the 5000 points into chunks of 2000, 2000 and 1000, so the reader has to cross chunk
  // boundaries, where LAZ decoding starts afresh.
  packed.chunk_size = 2000;
  vlt::test::TitleRecorder titles;
  const auto from_las = Lidar::loadLidar(Write("scan.las", las::test::WriteLas(plain)));
  // Copied before the second load can add its own titles. The reports at 2048 and 4096 of 5000
  // points are 40.96 and 81.92 percent, cut down to 40 and 81.
  const std::vector<std::string> las_titles = titles.titles;
  const auto from_laz = Lidar::loadLidar(Write("scan.laz", las::test::WriteLas(packed)));
  for (const char* path : {"position/x", "position/y", "position/z", "intensity", "color/r",
                           "color/g", "color/b", "texture_coord/t"}) {
    EXPECT_EQ(At(*from_las, std::string("pointcloud/vertex/") + path).value,
              At(*from_laz, std::string("pointcloud/vertex/") + path).value)
        << path;
  }
  EXPECT_EQ(At(*from_laz, "pointcloud/vertex").value.size(), 5000u);
  // Progress every 2048 points, then the two building steps.
  EXPECT_EQ(las_titles,
            (std::vector<std::string>{"Parsing LIDAR File (40%)", "Parsing LIDAR File (81%)",
                                      "Loading Pointcloud Properties...",
                                      "Importing Pointcloud into Universe..."}));
}

TEST_F(PointCloudFiles, RowsFollowThePointsReadWhenTheHeaderLies) {
  Bytes bytes = las::test::WriteLas(File(1, {Record(1, 0, 0, 0, 1), Record(1, 1, 1, 1, 2)}));
  const std::uint32_t claimed = 4000000000u;
  // Patches the count after writing, so the header disagrees with the two records that follow.
  // Rows sized from the header would number four billion.
  std::memcpy(bytes.data() + las::test::offsets::kPointCount, &claimed, 4);
  vlt::test::CaptureOutput cerr(std::cerr);
  const auto root = Lidar::loadLidar(Write("lying.las", bytes));
  const Form& vertex = At(*root, "pointcloud/vertex");
  EXPECT_EQ(vertex.uuid.size(), 2u);
  EXPECT_EQ(At(vertex, "position/x").value.size(), 2u);
  EXPECT_NE(cerr.Finish().find("announces 4000000000 points, 2 were read"), std::string::npos)
      << cerr.Finish();
}

TEST_F(PointCloudFiles, UnreadableLidarFilesThrowAndUnknownExtensionsGiveNothing) {
  vlt::Converter converter;
  EXPECT_THROW(converter.LoadPointCloud((dir_ / "missing.las").string()), las::Error);
  // The extension picks the importer, but the content decides whether it can be read: a known
  // extension with bad content throws, while an unknown one returns null below.
  EXPECT_THROW(converter.LoadPointCloud(Write("text.laz", "not a point cloud")), las::Error);
  struct Case {
    std::string name;
    std::string quoted;
  } cases[] = {{"cloud.LAS", "\".LAS\""}, {"cloud.xyz", "\".xyz\""}, {"cloud", "\"\""}};
  // The match is case-sensitive, so ".LAS" is refused, and a name without an extension is reported
  // as an empty pair of quotes. The whole output is compared, so the message must appear exactly
  // once.
  for (const Case& c : cases) {
    vlt::test::CaptureOutput cerr(std::cerr);
    EXPECT_FALSE(converter.LoadPointCloud(Write(c.name, "x")));
    EXPECT_EQ(cerr.Finish(), "[!] Invalid pointcloud file type: " + c.quoted + "\n");
  }
}

// ---- PDBML molecules ----

std::string Atom(const std::string& fields) {
  return "<PDBx:atom_site>" + fields + "</PDBx:atom_site>";
}

std::string Molecule(const std::string& atoms) {
  return "<?xml version=\"1.0\"?>\n<PDBx:datablock xmlns:PDBx=\"http://example.org/pdbx\">"
         "<PDBx:atom_siteCategory>" +
         atoms + "</PDBx:atom_siteCategory></PDBx:datablock>";
}

std::string Fields(const std::string& x, const std::string& comp, const std::string& symbol,
                   bool with_z = true) {
  // The spaces around x check that padded numbers still parse. Without with_z the z element is
  // absent altogether, not empty.
  return "<PDBx:Cartn_x> " + x + " </PDBx:Cartn_x><PDBx:Cartn_y>2.25</PDBx:Cartn_y>" +
         (with_z ? "<PDBx:Cartn_z>-3.125</PDBx:Cartn_z>" : "") + "<PDBx:label_comp_id>" + comp +
         "</PDBx:label_comp_id><PDBx:type_symbol>" + symbol + "</PDBx:type_symbol>";
}

TEST_F(PointCloudFiles, MoleculeGetsAPointPerAtomWithResidueAndElementColours) {
  const std::string path =
      Write("protein.xml",
            Molecule(Atom(Fields("1.5", "ALA", "C")) + Atom(Fields("7", "HOH", "O")) +
                     Atom(Fields("x1", "XYZ", "Fe", false)) + Atom(Fields("0.1", "DG", "FE"))));
  vlt::test::TitleRecorder titles;
  vlt::Converter converter;
  const auto root = converter.LoadPointCloud(path);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->type, "molecule");
  const Form& cloud = At(*root, "pointcloud");
  EXPECT_EQ(cloud.word[0], "molecule");
  EXPECT_EQ(At(cloud, "color_to_render").word[0], "compound_color");
  EXPECT_EQ(At(cloud, "point_size").value[0], 100.0f);
  EXPECT_EQ(At(cloud, "point_is_circle").value[0], 1.0f);
  const Form& vertex = At(cloud, "vertex");
  // A coordinate that is not a number ("x1") or is missing (the third atom's z) becomes -1, and
  // the atom keeps its row.
  EXPECT_EQ(At(vertex, "position/x").value, (Form::Fused<float>{1.5f, 7.0f, -1.0f, 0.1f}));
  EXPECT_EQ(At(vertex, "position/z").value, (Form::Fused<float>{-3.125f, -3.125f, -1.0f, -3.125f}));
  // The unknown residue "XYZ" gets black instead of failing the load.
  EXPECT_EQ(At(vertex, "compound_color/r").value, (Form::Fused<float>{0.9f, 1.0f, 0.0f, 0.8f}));
  EXPECT_EQ(At(vertex, "compound_color/g").value, (Form::Fused<float>{0.9f, 1.0f, 0.0f, 0.2f}));
  // Symbols are matched by exact case: "Fe" in the third atom finds nothing and gives black, while
  // "FE" in the fourth finds its colour.
  EXPECT_EQ(At(vertex, "element_color/r").value, (Form::Fused<float>{0.42f, 1.0f, 0.0f, 0.912f}));
  EXPECT_EQ(At(vertex, "element_color/g").value, (Form::Fused<float>{0.42f, 0.013f, 0.0f, 0.396f}));
  EXPECT_EQ(vertex.uuid.size(), 4u);
  EXPECT_EQ(titles.titles,
            (std::vector<std::string>{"Parsing PDB File...", "Loading Molecule Properties...",
                                      "Importing Molecules into Universe..."}));
  EXPECT_EQ(Pdbml::atom_colors.size(), 118u);
  EXPECT_EQ(Pdbml::compound_colors.size(), 25u);
}

TEST_F(PointCloudFiles, MoleculeFailuresThrow) {
  // A molecule without atoms is not a failure; it yields a vertex with no rows. The size is read
  // in the same statement because the returned form lives only until its end.
  EXPECT_EQ(At(*Pdbml::displayMolecule(Write("empty.xml", Molecule(""))), "pointcloud/vertex")
                .uuid.size(),
            0u);
  // The missing z is not what fails, as it falls back to -1 in the test above; the missing type
  // symbol is. A valid atom comes first, so one bad atom must reject the whole file.
  const std::string no_symbol =
      "<PDBx:Cartn_x>1</PDBx:Cartn_x><PDBx:label_comp_id>ALA</PDBx:label_comp_id>";
  for (const std::string& text :
       {Molecule(Atom(Fields("1", "ALA", "C")) + Atom(no_symbol)),
        std::string("<other><PDBx:atom_siteCategory/></other>"), std::string("<broken")}) {
    EXPECT_ANY_THROW(Pdbml::displayMolecule(Write("bad.xml", text))) << text;
  }
  EXPECT_ANY_THROW(Pdbml::displayMolecule((dir_ / "none.xml").string()));
}

}  // namespace
