#pragma once

#include <functional>
#include <glm/vec2.hpp>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "form/FormIndex.h"
#include "form/FormType.h"
#include "form/FusedArray.h"
#include "form/ParallelRun.h"
#include "form/SubformContainer.h"

class CoreUI;

// One segment of a dotted path ("panel=main"): a type and an optional word.
struct NodeSearch {
  NodeSearch() = default;
  explicit NodeSearch(const std::string& segment);
  NodeSearch(std::string type_name, std::string word_text)
      : type(std::move(type_name)), word(std::move(word_text)) {}

  std::string type;
  std::string word;
};

// The one node type of every tree in the program. What a form means is decided by its type and
// by the children it holds; a property is the first direct child of a given type.
class Form {
 public:
  // A growable array of one row field: one entry per row of a fused form.
  template <typename T>
  using Fused = FusedArray<T>;

  // Result of Clicked: the deepest form hit, its rectangle's size and the point inside it.
  struct HitRecord {
    Form* form = nullptr;
    float width = 0.0f;
    float height = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
  };

  // ---- Construction, copies and identity ----
  Form();
  Form(std::string type);
  Form(std::string type, float v);
  // A double literal would otherwise be ambiguous between float, bool and integer overloads.
  Form(std::string type, double v) : Form(std::move(type), static_cast<float>(v)) {}
  Form(std::string type, const char* w);
  Form(std::string type, std::string w);
  Form(std::string type, float v, std::string w);
  Form(std::string type, unsigned long long n);
  Form(std::string type, bool renderable);
  Form(std::string type, std::vector<float> values, bool regen_ids, bool size_uuids,
       bool size_words);
  Form(std::string type, float v, unsigned long count, bool regen_ids, bool size_uuids,
       bool size_words);
  Form(std::string type, std::vector<std::string> words, bool regen_ids, bool size_uuids,
       bool size_values);
  Form(Form effect, Form outsite, Form outsite_scope, float times, float order);

  Form(const Form& other);
  Form(Form&& other) noexcept;
  Form& operator=(const Form& other);
  Form& operator=(Form&& other) noexcept;
  ~Form();

  // The root of a new tree: a shared form made from the arguments that is the parent of the
  // forms added below it.
  template <typename... Args>
  static std::shared_ptr<Form> MakeRoot(Args&&... args) {
    auto root = std::make_shared<Form>(std::forward<Args>(args)...);
    root->subforms.SetParent(root);
    return root;
  }

  static unsigned long long GenID();
  static unsigned long long GetSanitizedUuid(unsigned long long id);
  bool IsNil() const;

  // ---- Fused rows ----
  // Both return whether every form resized got its n rows: a form whose memory runs out is
  // reported ("bad allocation: ...") and left as far as it got. Wide trees are resized on the
  // cores, with the new ids still drawn one form after the other.
  bool FusedResize(int n, bool regen_ids, bool collapse_first, bool whole_tree,
                   bool fill_with_first);
  bool FusedResize(int n, float fill, bool regen_ids, bool collapse_first);
  std::vector<float> GetRow(int row);
  std::span<const float> GetRow(int row) const;
  int GetLastBit();
  void ToggleRenderable(Form& mask);
  Form FusedReduce(Form& mask);
  static void FusedRecurseMultiIndex(Form* source, int source_row, Form* target, int target_row);
  static void FusedRecurse(Form* source, Form* target, int row);
  static void FusedRecurse(Form* form, int a, std::function<void(Form*, int)> visit);
  static void FusedRecurse(Form* form, int a, int b, std::function<void(Form*, int, int)> visit);
  void SliceFused(int row);
  Form& DeleteSliceFused(std::vector<int> rows);
  Form& FusionAdd(Form& other);
  bool ChangeAllUUIDs();
  void ClearFused();
  std::string PrintFused(int depth) const;
  void PrintFusedToStream(std::ostream& stream, int depth) const;

  // ---- Properties and subform values ----
  bool HasProperty(std::string_view type) const;
  Form GetProperty(std::string_view type) const;
  std::shared_ptr<Form> GetSharedProperty(std::string_view type);
  Form& GetExactProperty(std::string_view type, int index);
  const Form& GetPropertyReference(std::string_view type) const;
  Form& GetPropertyRefMutable(std::string_view type);
  const Form* GetPropertyPointer(std::string_view type) const;
  Form* GetPropertyPointerMUTABLE(std::string_view type);
  // GetPropertyPointer of each form, in list order. Where the forms of a large list hold the
  // property is kept while their tree keeps its shape: a frame asks the same again and again.
  static std::vector<const Form*> GetPropertyPointers(
      const std::vector<std::shared_ptr<Form>>& forms, std::string_view type);
  std::shared_ptr<Form> GetOrAddProperty(std::string_view type);
  std::shared_ptr<Form> GetOrAddProp(std::string_view type);
  bool HasChildType(const std::string& type) const;

  std::vector<std::shared_ptr<const Form>> GetAllProperties() const;
  std::vector<std::shared_ptr<Form>> GetAllPropertiesNotConst();
  std::vector<std::shared_ptr<Form>> GetAllSubForms(bool recursive);
  std::vector<std::shared_ptr<Form>> GetAllSharedProperties(const std::string& type);
  std::vector<Form*> GetAllPropertyPtrs(const std::string& type);
  std::vector<const Form*> GetAllPropertyPtrs(const std::string& type) const;
  std::vector<std::reference_wrapper<const Form>> GetAllPropertyRefsByType(
      const std::string& type) const;
  std::vector<std::shared_ptr<Form>> GetAllSharedPropertiesByTag(std::string_view tag);
  std::vector<Form*> GetAllPropertyParents(const std::string& type);
  std::vector<const Form*> GetAllPropertyParentsConst(const std::string& type) const;
  Form* GetPropertyParent(const std::string& type);

  // A missing child or a missing row yields the default.
  std::string GetSubformData(const std::string& type, const std::string& default_word,
                             int index = 0) const;
  float GetSubformData(const std::string& type, const float& default_value, int index = 0) const;
  std::string GetSubformWord(const std::string& type, const std::string& default_word,
                             int index = 0) const;
  float GetSubformValue(const std::string& type, const float& default_value, int index = 0) const;
  unsigned long long GetSubformUuid(const std::string& type, const float& default_value,
                                    int index = 0) const;
  std::shared_ptr<Form> SetSubformData(const std::string& type, std::string word, int index = 0);
  std::shared_ptr<Form> SetSubformData(const std::string& type, float value, int index = 0);
  std::shared_ptr<Form> SetSubformWord(const std::string& type, std::string word, int index = 0);
  std::shared_ptr<Form> SetSubformValue(const std::string& type, float value, int index = 0);
  std::shared_ptr<Form> GetSubformWithWord(const std::string& type, const std::string& word);
  std::shared_ptr<Form> GetSubformWithValue(const std::string& type, float value);

  std::shared_ptr<Form> AddOrReplaceUniqueProperty(std::shared_ptr<Form> form);
  void TransferUniqueProperties(std::shared_ptr<Form> source, std::vector<std::string> types);
  void TransferNonOverlappingProperties(std::shared_ptr<Form> source,
                                        std::vector<std::string> types);
  void DeletePropertyByType(std::string_view type);
  void DeleteAllPropertiesByType(std::string_view type);

  // ---- Adding, replacing and deleting ----
  std::shared_ptr<Form> AddForm(Form form);
  std::shared_ptr<Form> AddFormMove(Form&& form);
  std::shared_ptr<Form> AddForm(std::shared_ptr<Form> form);
  // The same, a large tree joining this one's index over the threads of `run` (a tree no other
  // thread changes meanwhile).
  std::shared_ptr<Form> AddForm(std::shared_ptr<Form> form, const ParallelRun& run);
  void AddForms(std::vector<Form> forms);
  void AddFormsR(std::vector<Form>&& forms);
  void AddForms(std::vector<std::shared_ptr<Form>> forms);
  Form& SetForm(Form form);
  std::shared_ptr<Form> SetFormAndReturnIt(Form form);
  void SetShared(std::shared_ptr<Form> form);
  void UpdateChildrenParents(std::shared_ptr<Form> parent);
  void Sort();

  void DeleteChildren();
  void DeepDeleteChildren();
  void DeepDelete();
  void DeleteFormByUuid(unsigned long long uuid);
  Form DeleteFormByType(const std::string& type, bool flag = false);
  void DeleteAllFormsByType(const std::string& type, bool include_transforms, bool flag = false);
  std::vector<Form> DeleteAndGetAllFormsByType(const std::string& type, bool include_transforms,
                                               bool flag = false);
  std::vector<Form> DeleteAllChildsByType(const std::string& type, bool include_transforms,
                                          bool flag = false);
  void DeleteAllFormsByLambda(const std::function<bool(Form&)>& predicate, bool include_transforms);
  void PruneRenderable();

  // ---- Copies and traversal ----
  Form ShallowCopy(bool follow_link) const;
  static void ShallowCopyTraverse(Form& target, SubformContainer& children, bool follow_link);
  Form DeepCopyForm(bool follow_link) const;
  static void CopyTraverse(Form& target, SubformContainer& children, bool follow_link);
  std::shared_ptr<Form> DeepCopy() const;
  std::shared_ptr<Form> DeepCopyNoGenID() const;
  std::shared_ptr<Form> DeepCopy(const std::function<void(Form&)>& hook) const;
  static void CopyTraverse(std::shared_ptr<Form> parent, SubformContainer& children);
  static void CopyTraverse(std::shared_ptr<Form> parent, SubformContainer& children,
                           const std::function<void(Form&)>& hook);
  Form CopyToIndex(int n) const;
  static void CopyToTraverse(Form& target, SubformContainer& children, int n);
  void CopyEssentialProps(std::shared_ptr<Form> source);
  Form CopyAndReplaceType(Form replacement) const;
  Form CopyEdge() const;
  unsigned long long RegenID();
  void RegenTreeIDs();
  static void TreeRecurse(Form* form, std::function<void(Form*)> visitor);
  static void TreeRecurseShared(std::shared_ptr<Form> form,
                                std::function<void(std::shared_ptr<Form>)> visitor);
  static void PairRecurse(Form* first, Form* second, std::function<void(Form*, Form*)> visitor);

  // ---- Named links and ancestry ----
  std::vector<std::shared_ptr<Form>> GetAncestryLine() const;
  std::shared_ptr<Form> GetFirstAncestor(const std::string& type) const;
  std::shared_ptr<Form> GetFirstAncestorByTag(const std::string& tag) const;
  Form* HasAncestor(const std::string& type, Form* root);
  Form* GetParentPointer(Form* root);
  const Form* GetFormPointerConst() const;
  void InitializeVpointers(bool verbose = false);
  // With `run`, the walks of wide trees and the links are worked on at once
  // by its threads (for trees no other thread changes meanwhile).
  static void InitializeVpointers(const std::vector<std::shared_ptr<Form>>& pointer_roots,
                                  const std::vector<std::shared_ptr<Form>>& pointed_roots,
                                  bool verbose = false, const ParallelRun& run = {});
  static void InitializeVpointers(const std::vector<std::shared_ptr<Form>>& roots,
                                  bool verbose = false);
  void RegenVpointed();

  // ---- Printing ----
  std::string toString(int depth, bool flag) const;
  void ToStream(std::ostream& stream, int depth, bool flag) const;
  std::string toWords(int depth) const;
  std::string PrintMemLoc() const;
  std::string PrintParent() const;
  std::string GetName() const;
  std::string GetShortName() const;

  // ---- Hit tests ----
  bool Contains(float x, float y, float right, float left, float top, float bottom) const;
  HitRecord Clicked(float x, float y, float w, float h);
  glm::vec2 LocalXY(float x, float y, float w, float h) const;

  // ---- Searches by type and tag ----
  std::shared_ptr<Form> GetSharedFormByType(const std::string& type, bool follow_links = false);
  std::shared_ptr<const Form> GetSharedFormByTypeConst(const std::string& type,
                                                       bool follow_links = false) const;
  Form* GetFormPointerByType(const std::string& type);
  Form& GetFormRefByType(const std::string& type, bool follow_links);
  const Form& GetFormRefByType(const std::string& type, bool flag) const;
  Form GetFormCopyByType(const std::string& type);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsByType(const std::string& type,
                                                             bool include_transforms = false,
                                                             bool follow_links = false,
                                                             const char* stop_type = nullptr,
                                                             std::shared_ptr<Form> start = {});
  // The first `limit` forms GetAllSharedFormsByType finds, ordered by the first value of their
  // first child of `key_type` (0 for a form without one): lowest first, NaN last, equal keys
  // in the search's order. Only the forms kept are copied out.
  std::vector<std::shared_ptr<Form>> GetSharedFormsByTypeOrdered(
      const std::string& type, bool include_transforms, bool follow_links, const char* stop_type,
      std::string_view key_type, std::size_t limit);
  std::vector<Form*> GetAllFormPtrsByType(const std::string& type, bool include_transforms = false,
                                          bool follow_links = false);
  std::vector<Form*> GetAllFormPtrsByTypeNoParent(const std::string& type,
                                                  const std::string& excluded_type,
                                                  bool include_transforms);
  std::vector<Form> GetAllFormCopiesByType(const std::string& type);
  std::vector<const Form*> GetAllFormsByType(const std::string& type) const;
  std::vector<std::reference_wrapper<const Form>> GetAllFormRefsByType(
      const std::string& type) const;
  std::vector<std::reference_wrapper<const Form>> GetAllFormRefsByTypes(
      const std::vector<std::string>& types) const;

  std::shared_ptr<Form> GetSharedFormByTag(std::string_view tag, bool include_transforms = false,
                                           bool follow_links = false,
                                           const char* stop_type = nullptr);
  Form* GetFormPointerByTag(const std::string& tag, bool include_transforms = false);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsByTag(const std::string& tag,
                                                            bool include_transforms = false,
                                                            bool follow_links = false,
                                                            const char* stop_type = nullptr);
  std::vector<Form*> GetAllFormPtrsByTag(const std::string& tag, bool include_transforms = false,
                                         bool follow_links = false);
  std::vector<Form> GetAllFormsByTag(const std::string& tag, bool include_transforms = false);
  std::vector<std::reference_wrapper<const Form>> GetAllFormRefsByTag(const std::string& tag) const;

  // ---- Searches by uuid, word, value and name ----
  std::shared_ptr<Form> GetSharedFormByUuid(unsigned long long id);
  Form* GetFormPointerByUuid(const unsigned long long& id);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsByUuid(const unsigned long long& id,
                                                             bool include_transforms = false,
                                                             bool follow_links = false,
                                                             const char* stop_type = nullptr);
  std::pair<Form*, int> GetClassicOrFusedFormPtrByUuid(const unsigned long long& id);
  std::pair<std::shared_ptr<Form>, int> GetSharedFusedFormByUUID(const unsigned long long& id);
  std::shared_ptr<Form> GetSharedFormByTypeAndWord(const std::string& type, const std::string& word,
                                                   bool include_transforms = false,
                                                   bool follow_links = false,
                                                   const char* stop_type = nullptr);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsByTypeCheckValue(
      float value, const std::string& mode, const std::string& type,
      bool include_transforms = false, bool follow_links = false, const char* stop_type = nullptr);
  Form* GetFormPointerByName(const std::string& name);
  std::shared_ptr<Form> GetSequenceWithName(const std::string& name);

  // ---- Form cache ----
  void CacheForm(const std::string& prefix, const std::string& stop_type);
  void UnCacheForm(const std::string& prefix, const std::string& stop_type);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsByCache();

  // ---- Path searches ----
  std::vector<std::shared_ptr<Form>> SplitAndSearch(const std::string& path,
                                                    std::shared_ptr<Form> root);
  static std::shared_ptr<Form> MatchFormByExactLocation(std::shared_ptr<Form> root,
                                                        std::string_view path);

  // ---- Structural comparison ----
  bool ValuesAreEqual(Form& candidate);
  bool ValuesAreEqual(const Form& candidate) const;
  bool IsEqualTo(Form& candidate);
  bool IsEqualTo(const Form& candidate) const;
  bool IsASubsetOf(Form& candidate);
  bool IsASubsetOf(const Form& candidate) const;
  Form Union(Form& other);
  std::vector<std::shared_ptr<Form>> GetAllSharedFormsBySubset(std::shared_ptr<Form> pattern,
                                                               bool follow_links = false,
                                                               const char* stop_type = nullptr);
  std::shared_ptr<Form> GetSharedFormBySubset(const Form* pattern);
  std::vector<Form> GetAllFormsBySubset(const Form* pattern);
  std::vector<Form*> GetAllFormPtrsBySubset(const Form* pattern);
  Form* GetFormPtrBySubset(const Form* pattern);

  // ---- Behaviour: defined with the transform engine (src/transform/) ----
  void ExecuteTransforms(CoreUI& core, std::shared_ptr<Form> target);
  bool Scheduler(std::shared_ptr<Form> transform, CoreUI& core, std::shared_ptr<Form> target);
  Form& AddTransform(Form insite, Form insite_scope, Form effect, Form outsite, Form outsite_scope,
                     float times, float order);
  Form& AddTransform(Form insite, Form effect, Form outsite, float times, float order);
  Form& AddTransform(Form effect, Form outsite, float times, float order);
  void AddInsite(Form form);
  void AddOutsite(Form form);
  Form& AddOutsiteScope(Form form);
  std::vector<std::shared_ptr<Form>> BuildTransformsFromInjector();
  void BuildInjectorFromInterpolator();
  void BuildInjectorFromCombinator();
  static void ReplaceValues(Form&& source, Form* destination);
  static void CreateTimelineEffect(Form& form, Form* second);

  // ---- Fields ----
 private:
  // Tells the fields that know their form which form that is.
  void Own();

 public:
  FormType type;
  // The form's place in the index of its tree, kept by the form model; beside the type, which
  // the searches read with it.
  FormIndexLink index_link;
  Fused<float> value;
  Fused<std::string> word;
  Fused<unsigned long long> uuid;
  std::weak_ptr<Form> parent;
  std::weak_ptr<Form> link;
  SubformContainer subforms;
};

// The forms the link rules read: the links ("vpointer") and their anchors ("vpointed"), each in
// the order a breadth-first walk meets them. The walk does not descend below a form holding
// "step", and does not skip transforms.
struct LinkForms {
  std::vector<std::shared_ptr<Form>> vpointers;
  std::vector<std::shared_ptr<Form>> vpointeds;
};

// The link forms below `scope`, as InitializeVpointers reads them: the scope itself, when it is
// one and held shared, comes last.
LinkForms CollectLinkForms(Form& scope);

// The link forms from `start` on, `start` first. `visit`, when given, sees every form the walk
// meets.
LinkForms CollectLinkFormsFrom(const std::shared_ptr<Form>& start,
                               const std::function<void(const Form&)>& visit = {});

// The same lists, the wide levels of the walk split over the threads of `run` (a plain collection
// without one). For trees no other thread changes meanwhile.
LinkForms CollectLinkForms(Form& scope, const ParallelRun& run);

// Applies the link rules to each "vpointer" of the first list, in list order.
void InitializeVpointersImpl(const std::vector<std::shared_ptr<Form>>& vpointers,
                             const std::vector<std::shared_ptr<Form>>& vpointeds, bool verbose);
// The same links set by the threads of `run`, in any order: each link is set from its own word
// and the forms above it.
void InitializeVpointersImpl(const std::vector<std::shared_ptr<Form>>& vpointers,
                             const std::vector<std::shared_ptr<Form>>& vpointeds, bool verbose,
                             const ParallelRun& run);

namespace subform_detail {

// (type, value, count) asks for count rows; other argument lists go to the matching constructor.
template <typename... Args>
constexpr bool IsRowCount() {
  if constexpr (sizeof...(Args) == 3) {
    using Last = std::tuple_element_t<2, std::tuple<std::remove_cvref_t<Args>...>>;
    return std::is_integral_v<Last> && !std::is_same_v<Last, bool>;
  } else {
    return false;
  }
}

}  // namespace subform_detail

template <typename... Args>
void SubformContainer::emplace_back(Args&&... args) {
  if constexpr (subform_detail::IsRowCount<Args...>()) {
    // (type, value, count): count rows of the value, each with an empty word and a new id.
    auto construct = [](auto&& type_name, auto&& v, auto&& count) {
      // A negative count is no rows rather than a huge unsigned one.
      const unsigned long rows = count > 0 ? static_cast<unsigned long>(count) : 0UL;
      return std::make_shared<Form>(std::string(std::forward<decltype(type_name)>(type_name)),
                                    static_cast<float>(v), rows, true, true, true);
    };
    AddForm(construct(std::forward<Args>(args)...));
  } else {
    AddForm(std::make_shared<Form>(std::forward<Args>(args)...));
  }
}
