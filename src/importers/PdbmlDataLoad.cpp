/*
 * Reads a PDBML file into a property tree, walks its atom-site records once and builds a
 * "molecule" form holding one point cloud with a point per atom. Each record adds one entry to
 * nine parallel columns: three coordinates, three channels of residue colour and three of element
 * colour, the colours looked up by name in the two constant tables. The columns are then moved
 * into the children of a single "vertex" form, so row i of each column belongs to the same atom. A
 * bad coordinate is replaced by -1, while a missing category, residue name or element symbol ends
 * the load with an exception.
 */
#include "importers/PdbmlDataLoad.h"

#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <vector>

#include "form/Form.h"
#include "formfile/Converter.h"
#include "importers/WindowTitle.h"
#include "ui/CoreForms.h"

namespace Pdbml {

// Keys are matched exactly as the file writes them in its label_comp_id field. Related residues
// share a colour, as ASP and GLU do, so a colour does not identify a residue. A name that is not
// listed, such as the RNA residue "A", is drawn black by Lookup. The extern declaration in the
// included header is what makes this const table visible to other sources.
const ColorTable compound_colors = {
    {"ALA", {0.9f, 0.9f, 0.0f}}, {"ARG", {0.9f, 0.5f, 1.0f}}, {"ASN", {0.9f, 0.6f, 0.0f}},
    {"ASP", {0.8f, 0.2f, 1.0f}}, {"CYS", {0.2f, 0.4f, 0.3f}}, {"GLN", {0.9f, 0.6f, 0.0f}},
    {"GLU", {0.8f, 0.2f, 1.0f}}, {"GLY", {0.9f, 0.9f, 0.0f}}, {"HIS", {0.9f, 0.6f, 0.0f}},
    {"HOH", {1.0f, 1.0f, 1.0f}}, {"ILE", {0.7f, 0.7f, 1.0f}}, {"LEU", {0.7f, 0.7f, 1.0f}},
    {"LYS", {0.9f, 0.5f, 1.0f}}, {"MET", {0.2f, 0.4f, 0.3f}}, {"PHE", {0.3f, 0.0f, 1.0f}},
    {"PRO", {0.7f, 0.7f, 1.0f}}, {"SER", {0.3f, 1.0f, 0.0f}}, {"THR", {0.3f, 1.0f, 0.0f}},
    {"TRP", {0.3f, 0.0f, 1.0f}}, {"TYR", {0.3f, 0.0f, 1.0f}}, {"VAL", {0.7f, 0.7f, 1.0f}},
    {"DC", {0.0f, 0.9f, 1.0f}},  {"DT", {0.7f, 0.0f, 0.0f}},  {"DA", {0.6f, 1.0f, 0.7f}},
    {"DG", {0.8f, 0.2f, 0.0f}},
};

// Keys are upper-case element symbols, not atom names: "CA" here is calcium, while an alpha carbon
// has the type symbol "C" and gets the grey of carbon. Channels run from 0 to 1.
const ColorTable atom_colors = {
    {"H", {1.0f, 1.0f, 1.0f}},        {"HE", {0.872f, 1.0f, 1.0f}},
    {"LI", {0.812f, 0.5f, 1.0f}},     {"BE", {0.78f, 1.0f, 0.045f}},
    {"B", {1.0f, 0.71f, 0.71f}},      {"C", {0.42f, 0.42f, 0.42f}},
    {"N", {0.014f, 0.014f, 0.988f}},  {"O", {1.0f, 0.013f, 0.013f}},
    {"F", {0.502f, 0.703f, 1.0f}},    {"NE", {0.702f, 0.894f, 0.953f}},
    {"NA", {0.661f, 0.384f, 0.911f}}, {"MG", {0.534f, 1.0f, 0.0f}},
    {"AL", {0.753f, 0.656f, 0.665f}}, {"SI", {0.526f, 0.667f, 0.665f}},
    {"P", {1.0f, 0.52f, 0.027f}},     {"S", {0.695f, 0.687f, 0.034f}},
    {"CL", {0.123f, 0.925f, 0.166f}}, {"AR", {0.545f, 0.788f, 0.925f}},
    {"K", {0.552f, 0.253f, 0.827f}},  {"CA", {0.2f, 1.0f, 0.007f}},
    {"SC", {0.9f, 0.9f, 0.9f}},       {"TI", {0.756f, 0.756f, 0.756f}},
    {"V", {0.658f, 0.658f, 0.658f}},  {"CR", {0.556f, 0.592f, 0.8f}},
    {"MN", {0.62f, 0.471f, 0.8f}},    {"FE", {0.912f, 0.396f, 0.2f}},
    {"CO", {0.945f, 0.561f, 0.655f}}, {"NI", {0.294f, 0.827f, 0.294f}},
    {"CU", {0.803f, 0.498f, 0.188f}}, {"ZN", {0.49f, 0.492f, 0.701f}},
    {"GA", {0.776f, 0.569f, 0.56f}},  {"GE", {0.369f, 0.577f, 0.557f}},
    {"AS", {0.753f, 0.482f, 0.914f}}, {"SE", {0.996f, 0.624f, 0.012f}},
    {"BR", {0.624f, 0.165f, 0.161f}}, {"KR", {0.337f, 0.706f, 0.725f}},
    {"RB", {0.439f, 0.184f, 0.69f}},  {"SR", {0.016f, 0.996f, 0.008f}},
    {"Y", {0.568f, 1.0f, 0.992f}},    {"ZR", {0.588f, 0.878f, 0.89f}},
    {"NB", {0.439f, 0.765f, 0.796f}}, {"MO", {0.329f, 0.718f, 0.718f}},
    {"TC", {0.231f, 0.62f, 0.624f}},  {"RU", {0.157f, 0.549f, 0.573f}},
    {"RH", {0.016f, 0.494f, 0.545f}}, {"PD", {0.031f, 0.408f, 0.498f}},
    {"AG", {0.882f, 0.882f, 1.0f}},   {"CD", {1.0f, 0.859f, 0.573f}},
    {"IN", {0.647f, 0.451f, 0.447f}}, {"SN", {0.396f, 0.502f, 0.498f}},
    {"SB", {0.608f, 0.392f, 0.718f}}, {"TE", {0.843f, 0.471f, 0.019f}},
    {"I", {0.557f, 0.008f, 0.588f}},  {"XE", {0.271f, 0.616f, 0.718f}},
    {"CS", {0.321f, 0.114f, 0.537f}}, {"BA", {0.004f, 0.816f, 0.004f}},
    {"LA", {0.424f, 0.82f, 1.0f}},    {"CE", {1.0f, 1.0f, 0.808f}},
    {"PR", {0.871f, 0.992f, 0.776f}}, {"ND", {0.792f, 0.996f, 0.776f}},
    {"PM", {0.627f, 0.996f, 0.788f}}, {"SM", {0.553f, 1.0f, 0.78f}},
    {"EU", {0.376f, 0.996f, 0.776f}}, {"GD", {0.227f, 1.0f, 0.78f}},
    {"TB", {0.16f, 0.984f, 0.757f}},  {"DY", {0.075f, 0.976f, 0.749f}},
    {"HO", {0.023f, 0.984f, 0.612f}}, {"ER", {0.004f, 0.902f, 0.435f}},
    {"TM", {0.004f, 0.831f, 0.294f}}, {"YB", {0.011f, 0.749f, 0.235f}},
    {"LU", {0.008f, 0.662f, 0.169f}}, {"HF", {0.302f, 0.757f, 0.976f}},
    {"TA", {0.318f, 0.647f, 0.996f}}, {"W", {0.098f, 0.573f, 0.843f}},
    {"RE", {0.141f, 0.502f, 0.682f}}, {"OS", {0.122f, 0.4f, 0.616f}},
    {"IR", {0.098f, 0.325f, 0.545f}}, {"PT", {0.976f, 0.957f, 0.831f}},
    {"AU", {0.784f, 0.804f, 0.196f}}, {"HG", {0.694f, 0.706f, 0.757f}},
    {"TL", {0.659f, 0.333f, 0.294f}}, {"PB", {0.341f, 0.349f, 0.365f}},
    {"BI", {0.647f, 0.29f, 0.706f}},  {"PO", {0.674f, 0.741f, 0.015f}},
    {"AT", {0.459f, 0.31f, 0.294f}},  {"RN", {0.278f, 0.506f, 0.6f}},
    {"FR", {0.27f, 0.0f, 0.408f}},    {"RA", {0.039f, 0.459f, 0.051f}},
    {"AC", {0.455f, 0.659f, 0.984f}}, {"TH", {0.008f, 0.725f, 0.988f}},
    {"PA", {0.0f, 0.729f, 1.0f}},     {"U", {0.0f, 0.573f, 0.992f}},
    {"NP", {0.0f, 0.494f, 1.0f}},     {"PU", {0.02f, 0.431f, 0.918f}},
    {"AM", {0.329f, 0.357f, 0.957f}}, {"CM", {0.458f, 0.368f, 0.894f}},
    {"BK", {0.545f, 0.294f, 0.91f}},  {"CF", {0.608f, 0.212f, 0.824f}},
    {"ES", {0.713f, 0.11f, 0.816f}},  {"FM", {0.675f, 0.118f, 0.749f}},
    {"MD", {0.686f, 0.058f, 0.631f}}, {"NO", {0.737f, 0.051f, 0.498f}},
    {"LR", {0.792f, 0.0f, 0.376f}},   {"RF", {0.784f, 0.016f, 0.31f}},
    {"DB", {0.858f, 0.0f, 0.306f}},   {"SG", {0.859f, 0.0f, 0.274f}},
    {"BH", {0.898f, 0.004f, 0.2f}},   {"HS", {0.875f, 0.023f, 0.192f}},
    {"MT", {0.921f, 0.008f, 0.133f}}, {"DS", {0.937f, 0.0f, 0.118f}},
    {"RG", {0.949f, 0.004f, 0.145f}}, {"CN", {0.969f, 0.0f, 0.098f}},
    {"NH", {0.914f, 0.023f, 0.129f}}, {"FL", {1.0f, 0.0f, 0.086f}},
    {"MC", {0.961f, 0.008f, 0.075f}}, {"LV", {1.0f, 0.0f, 0.09f}},
    {"TS", {0.996f, 0.008f, 0.082f}}, {"OG", {0.996f, 0.012f, 0.09f}},
};

namespace {

using boost::property_tree::ptree;

// A coordinate field: -1 when missing or when its whole text is not a number.
float Coordinate(const ptree& atom, const char* field) {
  // The explicit '/' replaces the property tree's default path separator, which is a dot, so a dot
  // in a field name would not split it. The optional form of the lookup lets a missing field
  // become -1 instead of an exception.
  const auto found = atom.get_child_optional(ptree::path_type(field, '/'));
  if (!found) return -1.0f;
  const std::string& text = found->data();
  float number = 0.0f;
  const char* end = text.data() + text.size();
  const char* begin = text.data();
  // std::from_chars takes no leading plus sign, so "+1.5" is read from its second character.
  if (begin != end && *begin == '+') ++begin;
  const auto [last, error] = std::from_chars(begin, end, number);
  // Parsing has to use up the whole text: "12.5" gives 12.5, while "12.5x", " 12.5" and an empty
  // field all give -1. A real coordinate of -1 therefore cannot be told from a failed one.
  if (error != std::errc() || last != end || begin == end) return -1.0f;
  return number;
}

// The colour of a name; black for names the table does not hold.
const std::array<float, 3>& Lookup(const ColorTable& table, const std::string& name) {
  // It is static because the function returns a reference, which must outlive the call.
  static const std::array<float, 3> kBlack = {0.0f, 0.0f, 0.0f};
  const auto found = table.find(name);
  return found == table.end() ? kBlack : found->second;
}

// The channel names must match the "r", "g" and "b" that displayMolecule looks up when it moves
// the colour columns in.
Form ColorChannels(const char* type) {
  Form color(type);
  for (const char* channel : {"r", "g", "b"}) color.AddForm(Form(channel));
  return color;
}

}  // namespace

// Works in three stages: the XML becomes a tree, the tree becomes plain columns, and the columns
// become forms. No form is built until every atom has been read, so an exception from a bad record
// leaves no partial molecule behind.
std::shared_ptr<Form> displayMolecule(const std::string& path) {
  vlt::Converter converter;
  const ptree document = converter.XMLToTree(path);
  importers::setWindowTitle("Parsing PDB File...");
  // The path has two steps, the data block and then its atom-site category, and get_child throws
  // when either is missing. The result is a reference into `document`, which has to stay alive
  // through the loop.
  const ptree& category =
      document.get_child(ptree::path_type("PDBx:datablock/PDBx:atom_siteCategory", '/'));

  // These nine columns grow in step. Every pass of the loop that is not skipped must push exactly
  // one value to each, or the rows of different atoms would mix.
  std::vector<float> x, y, z, compound_r, compound_g, compound_b, element_r, element_g, element_b;
  for (const auto& [tag, atom] : category) {
    // The property tree stores an element's attributes and comments as children under these two
    // reserved names. They are not atoms and would fail the required lookups below.
    if (tag == "<xmlattr>" || tag == "<xmlcomment>") continue;
    x.push_back(Coordinate(atom, "PDBx:Cartn_x"));
    y.push_back(Coordinate(atom, "PDBx:Cartn_y"));
    z.push_back(Coordinate(atom, "PDBx:Cartn_z"));
    // Unlike the coordinates, this name and the element symbol are required: get without a default
    // throws when the field is absent. The reference kept is to a table entry or to the static
    // black, not to the temporary string. For residue CYS and element S the row gets (0.2, 0.4,
    // 0.3) and (0.695, 0.687, 0.034).
    const auto& compound =
        Lookup(compound_colors, atom.get<std::string>(ptree::path_type("PDBx:label_comp_id", '/')));
    const auto& element =
        Lookup(atom_colors, atom.get<std::string>(ptree::path_type("PDBx:type_symbol", '/')));
    compound_r.push_back(compound[0]);
    compound_g.push_back(compound[1]);
    compound_b.push_back(compound[2]);
    element_r.push_back(element[0]);
    element_g.push_back(element[1]);
    element_b.push_back(element[2]);
  }

  importers::setWindowTitle("Loading Molecule Properties...");
  auto vertex = std::make_shared<Form>("vertex");
  // This and the two colour references point at children owned by `vertex`, so the values assigned
  // below land in the finished tree without a second lookup of the child.
  Form& position = *vertex->AddForm(CoreForms::BuildPosition(0, 0, 0));
  Form& element_color = *vertex->AddForm(ColorChannels("element_color"));
  Form& compound_color = *vertex->AddForm(ColorChannels("compound_color"));
  // The row count is taken from x before x is moved away on the next line. All columns have this
  // length, so the moves below replace the resized values with columns that fit the rows.
  vertex->FusedResize(static_cast<int>(x.size()), true, false, true, false);
  position.GetPropertyRefMutable("x").value = std::move(x);
  position.GetPropertyRefMutable("y").value = std::move(y);
  position.GetPropertyRefMutable("z").value = std::move(z);
  element_color.GetPropertyRefMutable("r").value = std::move(element_r);
  element_color.GetPropertyRefMutable("g").value = std::move(element_g);
  element_color.GetPropertyRefMutable("b").value = std::move(element_b);
  compound_color.GetPropertyRefMutable("r").value = std::move(compound_r);
  compound_color.GetPropertyRefMutable("g").value = std::move(compound_g);
  compound_color.GetPropertyRefMutable("b").value = std::move(compound_b);

  importers::setWindowTitle("Importing Molecules into Universe...");
  auto cloud = std::make_shared<Form>("pointcloud", "molecule");
  cloud->AddForm(vertex);
  // The text names the child of "vertex" that colours the points and must stay equal to the name
  // given to ColorChannels above. The element colours stay in the tree under "element_color".
  cloud->AddForm(Form("color_to_render", "compound_color"));
  // The cloud itself sits at the origin, unrotated and at scale 1, so the points keep the
  // coordinates of the file.
  cloud->AddForm(CoreForms::BuildPosition(0, 0, 0));
  cloud->AddForm(CoreForms::BuildRotation(0, 0, 0));
  cloud->AddForm(CoreForms::BuildScale(1, 1, 1));
  cloud->AddForm(Form("renderable"));
  cloud->AddForm(Form("point_size", 100.0f));
  cloud->AddForm(Form("point_is_circle", 1.0f));
  cloud->AddForm(Form("point_is_deep", 1.0f));
  cloud->AddForm(Form("skip_children"));
  auto root = std::make_shared<Form>("molecule");
  root->AddForm(cloud);
  return root;
}

}  // namespace Pdbml
