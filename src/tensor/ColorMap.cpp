/*
 * Joins two tables, category to colour and category to operator types, into one flat map from
 * operator type to colour. MakeScheme supplies the first, kCategories the second, and
 * MakeNodeColors crosses them once while static objects are being built. Afterwards NodeColor is a
 * plain map search that no longer involves categories. Because the join reads node_color_scheme,
 * the objects here depend on their order of definition. To add an operator, list it under a
 * category; to recolour a family, change its scheme entry alone.
 */
#include "tensor/ColorMap.h"

#include <utility>

namespace vlt {
namespace {

// Several categories share a colour, such as LSTM and GRU, so a colour cannot be mapped back to
// its category. OutputNodes has no row in kCategories: its colour is reachable through
// node_color_scheme but not through node_colors.
std::map<std::string, glm::vec3> MakeScheme() {
  return {
      {"Reshaping_Operator", {0.133f, 0.718f, 1.0f}},
      {"Post-Processing_Operator", {0.283f, 0.286f, 0.922f}},
      {"Math_Operator_Distributions", {0.796f, 0.404f, 1.0f}},
      {"Math_Operator_Linear_Algebra", {0.796f, 0.404f, 1.0f}},
      {"Math_Operator_Single_Tensor", {0.737f, 0.329f, 0.749f}},
      // The blue really is 521: kept as the models have always been coloured.
      {"Math_Operator_Single_Tensor_Complex", {0.514f, 0.227f, 521.0f}},
      {"Math_Operator_Double_Tensor", {0.529f, 0.231f, 0.529f}},
      {"Activation_Function", {0.922f, 0.125f, 0.569f}},
      {"Other", {0.922f, 0.125f, 0.569f}},
      {"Gemm", {1.0f, 0.718f, 0.2f}},
      {"Conv", {0.125f, 0.612f, 0.004f}},
      {"LSTM", {0.929f, 0.655f, 0.549f}},
      {"GRU", {0.929f, 0.655f, 0.549f}},
      {"QLinearConv", {0.929f, 0.655f, 0.549f}},
      {"ConvInteger", {0.929f, 0.655f, 0.549f}},
      {"ConvTranspose", {0.929f, 0.655f, 0.549f}},
      {"RNN", {1.0f, 0.266f, 0.141f}},
      {"InputNodes", {0.0f, 0.7f, 0.3f}},
      {"OutputNodes", {0.7f, 0.2f, 0.7f}},
  };
}

// Each category with the operator types it colours.
const std::pair<const char*, std::vector<const char*>> kCategories[] = {
    {"Math_Operator_Single_Tensor",
     {"Abs",        "Acos",  "Acosh", "Add",   "ArgMax",
      "ArgMin",     "Asin",  "Asinh", "Atan",  "Atanh",
      "Cast",       "Ceil",  "Cos",   "Cosh",  "DynamicQuantizeLinear",
      "Exp",        "Floor", "IsInf", "IsNaN", "Log",
      "Max",        "Mean",  "Min",   "Mod",   "Not",
      "Reciprocal", "Round", "Sign",  "Sin",   "Sinh",
      "Sqrt",       "Tan",   "Tanh",  "TopK"}},
    {"Math_Operator_Single_Tensor_Complex",
     {"CumSum",
      "DequantizeLinear",
      "NonZero",
      "OneHot",
      "QuantizeLinear",
      "ReduceL1",
      "ReduceL2",
      "ReduceLogSum",
      "ReduceLogSumExp",
      "ReduceMax",
      "ReduceMean",
      "ReduceMin",
      "ReduceProd",
      "ReduceSum",
      "ReduceSumSquare",
      "Shrink",
      "Size",
      "Softplus",
      "Softsign",
      "Unique",
      "Where"}},
    {"Math_Operator_Double_Tensor",
     {"Div", "Equal", "Greater", "If", "Less", "Mul", "Or", "Pow", "Range", "Sub", "Sum", "Xor"}},
    {"Math_Operator_Linear_Algebra",
     {"Dense", "Det", "Einsum", "EyeLike", "Identity", "MatMul", "MatMulInteger", "Neg",
      "QLinearMatMul"}},
    {"Math_Operator_Distributions",
     {"Constant", "ConstantOfShape", "Multinomial", "RandomNormal", "RandomNormalLike",
      "RandomUniform", "RandomUniformLike"}},
    {"Activation_Function",
     {"Activation", "Elu", "Erf", "HardSigmoid", "Hardmax", "LeakyRelu", "LogSoftmax", "PRelu",
      "Relu", "Selu", "Sigmoid", "Softmax", "ThresholdedRelu"}},
    {"Post-Processing_Operator",
     {"AveragePool", "AveragePooling2D", "BatchNormalization", "Dropout", "GlobalAveragePool",
      "GlobalLpPool", "GlobalMaxPool", "InstanceNormalization", "LRN", "LpNormalization", "LpPool",
      "MaxPool", "MaxPooling2D", "MaxRoiPool", "MaxUnpool", "MeanVarianceNormalization",
      "RoiAlign"}},
    {"Reshaping_Operator",
     {"Clip",
      "Compress",
      "Concat",
      "ConcatFromSequence",
      "DepthToSpace",
      "Expand",
      "Flatten",
      "Gather",
      "GatherElements",
      "GatherND",
      "Inverse",
      "Pad",
      "Reshape",
      "Resize",
      "ReverseSequence",
      "Scatter",
      "ScatterElements",
      "ScatterND",
      "Shape",
      "Slice",
      "SpaceToDepth",
      "Split",
      "SplitToSequence",
      "Squeeze",
      "Tile",
      "Transpose",
      "Unsqueeze",
      "Upsample"}},
    {"Other",
     {"Loop", "NegativeLogLikelihoodLoss", "NonMaxSuppression", "Scan", "SequenceAt",
      "SequenceConstruct", "SequenceEmpty", "SequenceErase", "SequenceInsert", "SequenceLength",
      "StringNormalizer", "TfIdfVectorizer"}},
    {"Conv", {"Conv", "Conv2D"}},
    {"ConvInteger", {"ConvInteger"}},
    {"ConvTranspose", {"ConvTranspose"}},
    {"Gemm", {"Gemm"}},
    {"GRU", {"GRU"}},
    {"LSTM", {"LSTM"}},
    {"QLinearConv", {"QLinearConv"}},
    {"RNN", {"RNN"}},
    {"InputNodes", {"InputLayer"}},
    // No colour in the scheme: these two are black.
    {"Math_Operator", {"And", "BitShift"}},
};

// Walks kCategories rather than the scheme, so a category without a colour still gets its
// operators into the map. kCategories holds vectors and is therefore filled at run time; it has to
// stay above node_colors, whose initialiser calls this function.
std::map<std::string, glm::vec3> MakeNodeColors() {
  std::map<std::string, glm::vec3> colors;
  for (const auto& [category, operators] : kCategories) {
    auto found = node_color_scheme.find(category);
    // One search per category serves all its operators. Relu, for instance, takes
    // Activation_Function's {0.922, 0.125, 0.569}, while And gets zeros because Math_Operator is
    // not a scheme key.
    const glm::vec3 color = found != node_color_scheme.end() ? found->second : glm::vec3(0.0f);
    // emplace keeps an existing entry, so an operator listed under two categories would take the
    // colour of the earlier one.
    for (const char* op : operators) colors.emplace(op, color);
  }
  return colors;
}

}  // namespace

// Built in this order: pie colours, scheme, node colours (which read the scheme).
const std::vector<glm::vec3> pie_colors{
    {0.082f, 0.611f, 0.702f}, {0.309f, 0.401f, 0.999f}, {0.521f, 0.0f, 0.78f},
    {0.952f, 0.203f, 0.949f}, {0.999f, 0.525f, 0.278f}, {0.745f, 0.05f, 0.529f},
};
const std::map<std::string, glm::vec3> node_color_scheme = MakeScheme();
// Swapping this with the line above would make MakeNodeColors search a map that is not constructed
// yet.
const std::map<std::string, glm::vec3> node_colors = MakeNodeColors();

glm::vec3 NodeColor(const std::string& op_type) {
  // The match is exact and case-sensitive: Relu is found, relu is not.
  auto found = node_colors.find(op_type);
  // Black alone does not mean unknown, since And and BitShift are stored as black.
  return found != node_colors.end() ? found->second : glm::vec3(0.0f);
}

}  // namespace vlt
