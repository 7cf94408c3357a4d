// Conversion between form trees and form files (XML elements, VLTX
// containers), XML and JSON text, and the data files that form files include.
// A plain value class: copyable, keeps no state between calls apart from the
// named-link maps and the list of forms that received a "generator".
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formfile/NamedArgs.h"

class CoreUI;
class Form;
template <typename T>
class ImageFile;
namespace cnpy {
struct NpyArray;
}
namespace vltformat {
class ArrivingText;
class XmlDom;
struct TextPiece;
using TextPieces = std::vector<TextPiece>;
}  // namespace vltformat

// Property-tree paths of the coded-value attributes.
namespace Default::Serialize {
extern const std::string xml_attrib_encoding;           // "<xmlattr>.enc"
extern const std::string xml_attrib_encoded_data_type;  // "<xmlattr>.edt"
extern const std::string xml_attrib_fused_data_count;   // "<xmlattr>.fdc"
}  // namespace Default::Serialize

namespace vlt {

// The "enc" attribute: how a multi-value "value" attribute is coded.
enum Encoding : int {
  kText = 0,
  kBase64 = 1,
  kZlibBase64 = 2,
  kRaw = 3,
  kLz4Base64 = 4,
  kSnappyBase64 = 5,
  kZstdBase64 = 6,
  kBase91 = 7,
  kZlibBase91 = 8,
  kZstdBase91 = 9,
};

// The "edt" attribute: the element type of the coded array.
enum EncodedType : int {
  kNoType = 0,
  kFloat32 = 1,
  kFloat64 = 2,
  kEightByte3 = 3,
  kEightByte4 = 4,
  kEightByte5 = 5,
};

// Deepest JSON nesting accepted from files and data pipes.
inline constexpr int kMaxJsonDepth = 256;

class Converter {
 public:
  using ProgressCallback = std::function<void()>;
  using ptree = boost::property_tree::ptree;

  // ---- Element codec ----
  void FormToTree(const std::shared_ptr<Form>& root, ptree& tree, CoreUI* core,
                  const ProgressCallback& progress);
  void FormToTreeLoop(const Form& form, ptree& node, CoreUI* core, const Form* parent,
                      const ProgressCallback& progress);
  // The attributes of one element that fill a form, as their text stands.
  struct ElementFields {
    std::string_view value, word, fused, fdc, enc, edt;
  };
  void FieldsToForm(const ElementFields& fields, Form& form, bool regen_ids, CoreUI* core);
  static std::string FormFusedWordToString(const Form& form, std::string_view separator);
  static std::string FormValueToString(const Form& form, Encoding& encoding);
  static std::string FormFusedValueToString(const Form& form, std::string_view separator);
  static std::vector<std::string> StringToFusedWord(std::string_view text,
                                                    std::string_view separator);
  static std::vector<float> StringToFusedValue(std::string_view text, std::string_view separator);
  // The values are written into the memory of `storage` when it has room.
  static std::vector<float> StringToFormValue(std::string_view text, std::size_t count,
                                              Encoding encoding, EncodedType type,
                                              std::vector<float> storage = {});

  // The XML text of a form file holding `root`, written straight from the
  // forms: what FormToTree and the XML writer make of it, with `progress`
  // called as FormToTree calls it.
  std::string FormToText(const std::shared_ptr<Form>& root, CoreUI* core,
                         const ProgressCallback& progress);

  // Element names: types that are not valid XML names are coded reversibly
  // ("a b" is written as "a_x20_b", "_x" as "_x5F_x") and decoded on reading.
  static std::string ElementName(const std::string& type);
  static std::string TypeFromElementName(std::string_view name);

  // ---- Loading ----
  std::shared_ptr<Form> LoadAndInit(const std::string& path, const std::string& folder,
                                    CoreUI* core);
  std::shared_ptr<Form> VLTToForm(const std::string& path, const std::string& folder, CoreUI* core);
  std::shared_ptr<Form> VltStringToForm(std::string_view text, std::string_view folder,
                                        CoreUI* core);
  std::shared_ptr<Form> PtreeToForm(const ptree& tree, std::string_view folder, CoreUI* core);
  void TreeToForm(const ptree& node, const std::shared_ptr<Form>& parent, std::string folder,
                  bool replace, CoreUI* core);
  void InitVpointers();

  // ---- Data includes ----
  // Whether an include word names a picture.
  static bool RegexMatchImage(const std::string& path);
  // Defined with the data importers; the loader reaches them through the
  // readers installed for it (formfile/ConverterServices.h).
  void LoadNpz(Form& target, const std::string& path, const std::string& key);
  std::shared_ptr<Form> CsvToForm(const std::string& path);
  std::shared_ptr<Form> LoadImageFile(const ImageFile<unsigned char>& image);
  void ReadImageInclude(const ptree& element, const std::string& path,
                        const std::shared_ptr<Form>& parent, const std::string& folder,
                        CoreUI* core);

  // ---- NumPy arrays, image stacks and point clouds (defined with the data importers) ----
  std::shared_ptr<Form> NpyArrayToForm(const cnpy::NpyArray& array,
                                       const std::string& requested_type, bool flag);
  std::shared_ptr<Form> LoadNumpyBytes(const unsigned char* bytes, std::size_t length, bool flag);
  std::shared_ptr<Form> LoadNpyToTensor(const std::string& path, const std::string& requested_type,
                                        bool flag);
  std::shared_ptr<Form> LoadNpzToTensor(const std::string& path, const std::string& key,
                                        const std::string& requested_type, bool flag);
  std::shared_ptr<Form> LoadNumpy(const std::string& path, bool flag);
  std::shared_ptr<Form> LoadImageFiles(const std::vector<std::string>& paths, bool with_components,
                                       bool with_vertices);
  // A point-cloud file by its extension: ".las" and ".laz" lidar files,
  // ".xml" PDBML molecules, ".obj", ".gltf", ".glb" and ".ply" meshes as
  // points; empty for other extensions. Lidar and molecule failures throw.
  std::shared_ptr<Form> LoadPointCloud(const std::string& path);

  // ---- Saving ----
  // Writes under the name SaveFileName chooses; the result is the name
  // written, or empty when writing failed.
  std::string SaveFile(const std::shared_ptr<Form>& form, const std::string& path, CoreUI* core);
  std::string SaveFile(const std::shared_ptr<Form>& form, const std::string& path, CoreUI& core) {
    return SaveFile(form, path, &core);
  }
  bool FormToVlt(const std::shared_ptr<Form>& form, const std::string& path, CoreUI* core);
  bool TreeToVltFile(const ptree& tree, const std::string& path, const NamedArgs& args);
  void FormsToVLTLockStep(const std::string& path, const std::string& lock_path,
                          const std::string& root_type,
                          const std::vector<std::shared_ptr<Form>>& forms, bool* out, CoreUI* core);
  static void MakeSubformTagsXMLCompliant(const std::vector<std::shared_ptr<Form>>& forms);
  // The file name SaveFile writes to for a path: the path with the extension
  // ".vlt" (added unless it ends in it), or, while anything of that name
  // exists, its stem followed by "__", the first free counter from 0 and
  // ".vlt". No save replaces an existing file.
  static std::string SaveFileName(const std::string& path);

  // ---- XML and JSON text ----
  ptree XMLToTree(const std::string& path);
  std::shared_ptr<Form> XMLToForm(const std::string& path, const std::string& unused = {});
  std::shared_ptr<Form> XMLStringToForm(const std::string& text, const std::string& unused = {});
  std::shared_ptr<Form> JSONStringToForm(const std::string& text, bool inline_scalars);
  std::shared_ptr<Form> JsonTreeToForm(const nlohmann::json& value, bool inline_scalars);
  void JsonTreeTraverse(const nlohmann::json& value, const std::shared_ptr<Form>& form,
                        bool inline_scalars, bool force_children);
  std::shared_ptr<Form> JsonDataToForm(const std::string& text);
  ptree JSONFileToTree(const std::string& path);
  ptree JSONStringToTree(const std::string& text);
  std::shared_ptr<Form> JSONFileToForm(const std::string& path);
  void JSONFileToFormLockStep(const std::string& path, const std::string& lock_path,
                              const std::string& type, Form* target);
  void TreeToJSON(const ptree& tree, const std::string& path);
  void TreeToXML(const ptree& tree, const std::string& path);

  // Parses JSON text, refusing nesting deeper than kMaxJsonDepth with a parse error.
  static nlohmann::json ParseJson(const std::string& text);

  std::unordered_map<std::string, std::shared_ptr<Form>> vpointer_forms;
  std::unordered_map<std::string, std::shared_ptr<Form>> vpointed_forms;
  std::list<std::shared_ptr<Form>> generator_parents;

 private:
  // A plain XML document as forms: the first element's type names the root.
  std::shared_ptr<Form> XmlDocumentToForm(const vltformat::XmlDom& dom);
  // The text FormToText makes, handed to `use` in pieces (vltformat::TextPieces)
  // while the coded arrays' frames are alive.
  void FormToTextPieces(const std::shared_ptr<Form>& root, CoreUI* core,
                        const ProgressCallback& progress,
                        const std::function<void(const vltformat::TextPieces&)>& use);
  // Form-file text as forms: its first element is the root. `source` names
  // the file in messages. The root's children are made as soon as their text
  // has arrived whole, and the large arrays start inflating as soon as theirs has.
  std::shared_ptr<Form> TextToForm(vltformat::ArrivingText& text, std::string_view folder,
                                   CoreUI* core, std::string_view source);
  // The walk over a parsed file: the child elements of `node` become forms
  // below `parent`.
  void ElementsToForm(const vltformat::XmlDom& dom, uint32_t node,
                      const std::shared_ptr<Form>& parent, std::string folder, bool replace,
                      CoreUI* core);
  // One child element of that walk, which reads `folder` and may change it for the next.
  void ChildElementToForm(const vltformat::XmlDom& dom, uint32_t element,
                          const std::shared_ptr<Form>& parent, std::string& folder, bool replace,
                          CoreUI* core);
  // Reads an element's attributes into `form`; returns its "fused" attribute (none when absent).
  std::string_view ElementToForm(const vltformat::XmlDom& dom, uint32_t element, Form& form,
                                 CoreUI* core);
  void ReadInclude(const vltformat::XmlDom& dom, uint32_t element, Form& include,
                   const std::shared_ptr<Form>& parent, std::string& folder, CoreUI* core);
  void AttachIncluded(const vltformat::XmlDom& dom, uint32_t element,
                      const std::shared_ptr<Form>& included, const std::shared_ptr<Form>& parent,
                      const std::string& folder, bool replace, CoreUI* core);
  bool ReadModelElement(const vltformat::XmlDom& dom, uint32_t element, Form& model,
                        const std::shared_ptr<Form>& parent, const std::string& folder,
                        CoreUI* core);
  // Whether a form may take `rows` rows: each row costs its value, and the
  // rows of one load are bounded by LoadRowLimit (messages name the file).
  bool RowsAllowed(std::size_t rows);

  // A large coded array of the file being read. Its values inflate on other
  // threads while the walk goes on, which reads its row count from its
  // frames; they join their form when the file is done.
  struct LargeValues {
    std::string_view text;
    std::size_t declared = 0;
    std::size_t count = 0;
    const Form* form = nullptr;
    std::weak_ptr<Form> owner;
    std::vector<float> values;
  };
  // Finds the large arrays of a parsed file and starts inflating them.
  // Finds the large arrays among the elements from `first` on.
  static std::vector<LargeValues> FindLargeValues(const vltformat::XmlDom& dom, uint32_t first);
  LargeValues* LargeValuesOf(std::string_view text);
  // The form read as `read` is now `added` in the tree (or, when null, was not added).
  void SettleLargeValues(const Form* read, const std::shared_ptr<Form>& added);
  // A form's rows as far as the walk knows them: its values, or those on their way.
  std::size_t RowsOf(const Form& form) const;

  // Nesting of the load in progress, across included files: the walk recurses
  // per level, so include cycles and absurd depths are refused.
  int include_depth_ = 0;
  int element_depth_ = 0;
  // The file being read, for messages; the files open at once (includes
  // included) and the rows their load has made so far.
  std::string source_;
  int load_depth_ = 0;
  std::size_t load_rows_ = 0;
  std::deque<LargeValues>* large_values_ = nullptr;
};

// Deepest chain of form-file includes a load follows.
inline constexpr int kMaxIncludeDepth = 64;

// Lock files shared with another process in a lock-step exchange.
bool IsLockfileUnlocked(const std::string& lock_path, const std::string& token);
void UnlockLockfile(const std::string& lock_path, const std::string& token);

}  // namespace vlt
