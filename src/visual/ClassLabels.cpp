/*
 * Defines class-name tables that are read by score position, so the order of the entries is part
 * of their meaning: inserting or removing a name shifts every later class. The header's extern
 * declarations make these const tables visible to other sources.
 */
#include "visual/ClassLabels.h"

namespace ClassLabels {

const std::vector<std::string> RESNET_LABELS = {
    "ash",       "beech",      "cat-tail", "cedar",    "clover",     "cyprus",     "daisy",
    "dandelion", "dogwood",    "elm",      "fern",     "fig",        "fir",        "juniper",
    "maple",     "poison ivy", "sweetgum", "sycamore", "trout lily", "tulip tree",
};

const std::vector<std::string> Obstacle_Labels = {"Non_Obstacles", "Obstacles"};

// Two names keep the leading blank they were published with.
const std::vector<std::string> Orbelanous_Labels = {
    "Industrial", "Hip",    "Flat",    "Gable",        "Cross-Gable", " Peak",
    " Dutch-Hip", "Awning", "Gambrel", "Jenkins-Head", "Mansard",
};

}  // namespace ClassLabels
