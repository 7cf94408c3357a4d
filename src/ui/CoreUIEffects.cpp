// Effects for particle and chart experiments: sets of forms injected beside
// the universe, and motion rules given to the coordinates of a particle form.
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "form/Form.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"

namespace {

// Coordinates in [0, 1) from a generator of the call's own, so effects
// neither read nor disturb any process-wide random state.
class UnitRandom {
 public:
  float Next() { return static_cast<float>(engine_() >> 8) * 0x1p-24f; }

 private:
  std::mt19937 engine_{std::random_device{}()};
};

// The points (i × 0.1, 0, k × 0.1) for i and k below the square root of count,
// i outer; none when the root is not above 0.
template <typename Visit>
void ForEachGridPoint(int count, Visit visit) {
  const double side = std::sqrt(static_cast<double>(count));
  if (!(side > 0.0)) return;
  for (int i = 0; i < side; ++i) {
    for (int k = 0; k < side; ++k) {
      visit(static_cast<float>(i * 0.1), static_cast<float>(k * 0.1));
    }
  }
}

Form Sound(float pitch, bool with_pitch) {
  Form sound("sound");
  if (with_pitch) sound.AddFormMove(Form("pitch", pitch));
  sound.AddFormMove(Form("hear", 1.0f));
  sound.AddFormMove(Form("file", "WAV/synth-cut-153_A_major.wav"));
  Form chord("chord");
  chord.AddFormMove(std::move(sound));
  return chord;
}

// The variables each coordinate's rules read, declared on the coordinate.
const std::pair<const char*, std::vector<const char*>> kDeclarations[] = {
    {"x", {"x", "z"}}, {"y", {"y", "x", "z"}}, {"z", {"z", "x"}},
    {"r", {"r"}},      {"g", {"g"}},           {"b", {"b"}},
};

struct Rules {
  const char* name;
  bool as_text;                    // "effect_rule" words; otherwise equation trees
  std::vector<const char*> rules;  // x, y, z, then optionally r, g, b
};

const Rules kRules[] = {
    {"translateCPU", true, {"x + 0.01", "y - 0.01", "z + 0.02"}},
    {"chartCPU", true, {"x", "sin(x)*cos(z)", "z"}},
    {"chartGPU", false, {"x", "sin(x)*cos(z)", "z"}},
    {"randomCPU", true, {"x + (-0.1 # 0.1)", "y + (-0.1 # 0.1)", "z + (-0.1 # 0.1)"}},
    {"tornadoCPU", true, {"cos(0.2)*x+sin(0.2)*z", "y", "-sin(0.2)*x+cos(0.2)*z"}},
    {"tornadoGPU",
     false,
     {"cos(0.2)*x+sin(0.2)*z", "y", "(-sin(0.2)*x)+cos(0.2)*z", "r", "g", "b"}},
};

constexpr const char* kCoordinates[] = {"x", "y", "z", "r", "g", "b"};

}  // namespace

void CoreUI::LoadEffect(const std::string& name, int count) {
  Form* target = root ? root->GetPropertyParent("universe") : nullptr;
  if (target == nullptr) throw std::runtime_error("must have a universe!");

  if (name == "tornadoGPU") {
    InjectParticlesGPU(target, count);
  } else if (name == "tornadoCPU") {
    InjectParticlesCPU(target, count);
  } else if (name == "chartGPU") {
    ChartsGPU(target, count);
  } else if (name == "chartCPU") {
    ChartsCPU(target, count);
  } else if (name == "neural_net") {
    target->AddFormMove(CoreForms::BuildColoredVertex(0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, true));
    target->AddFormMove(CoreForms::BuildColoredVertex(0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, true));
    target->AddFormMove(Form("neural_net"));
  } else if (name == "music") {
    Music(target);
  }
}

void CoreUI::InjectParticlesGPU(Form* target, int count) {
  Form particles = CoreForms::BuildVertex(0.0f, 0.0f, 0.0f, true);
  UnitRandom random;
  for (int i = 0; i < count; ++i) {
    const float x = random.Next();
    const float y = random.Next();
    const float z = random.Next();
    Form row = CoreForms::BuildVertex(x, y, z, true);
    particles.FusionAdd(row);
  }
  if (count != 0) target->AddForm(particles);
}

void CoreUI::InjectParticlesCPU(Form* target, int count) {
  UnitRandom random;
  for (int i = 0; i < count; ++i) {
    const float x = random.Next();
    const float y = random.Next();
    const float z = random.Next();
    target->AddFormMove(CoreForms::BuildColoredVertex(x, y, z, 0.0f, 1.0f, 0.0f, true));
  }
}

void CoreUI::ChartsGPU(Form* target, int count) {
  Form chart = CoreForms::BuildVertex(-0.3f, 0.4f, 0.4f, true);
  ForEachGridPoint(count, [&](float x, float z) {
    Form row = CoreForms::BuildVertex(x, 0.0f, z, true);
    chart.FusionAdd(row);
  });
  target->AddForm(chart);
}

void CoreUI::ChartsCPU(Form* target, int count) {
  ForEachGridPoint(count, [&](float x, float z) {
    target->AddFormMove(CoreForms::BuildVertex(x, 0.0f, z, true));
  });
}

void CoreUI::Music(Form* target) {
  target->AddFormMove(Sound(0.0f, false));
  target->AddFormMove(Sound(1.1f, true));
}

void CoreUI::LoadParticleTransformEffect(const std::string& name, Form& particles) {
  // Coordinates the particle form lacks are left out.
  std::shared_ptr<Form> coordinates[6];
  for (int i = 0; i < 6; ++i)
    coordinates[i] = particles.GetSharedFormByType(kCoordinates[i], false);

  for (int i = 0; i < 6; ++i) {
    if (!coordinates[i]) continue;
    for (const char* variable : kDeclarations[i].second)
      coordinates[i]->AddFormMove(Form("bound_value", variable));
  }
  particles.AddFormMove(Form("bound_uuid"));

  if (name == "translateGPU") {
    // All three files are read before any is attached: a file that fails
    // leaves the coordinates without one.
    std::shared_ptr<Form> equations[3];
    for (int i = 0; i < 3; ++i) {
      equations[i] = converter.XMLToForm(std::string("forms/equation_") + kCoordinates[i] + ".vlt");
      if (!equations[i])
        throw std::runtime_error(std::string("no equation in forms/equation_") + kCoordinates[i] +
                                 ".vlt");
      equations[i]->value.assign(1, 0.0f);
      equations[i]->uuid.assign(1, Form::GenID());
    }
    for (int i = 0; i < 3; ++i) {
      if (coordinates[i]) coordinates[i]->AddForm(equations[i]);
    }
    return;
  }

  for (const Rules& rules : kRules) {
    if (name != rules.name) continue;
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
      if (!coordinates[i]) continue;
      if (rules.as_text) {
        coordinates[i]->SetForm(Form("effect_rule", rules.rules[i]));
      } else {
        coordinates[i]->AddFormMove(InfixEquationToForm(rules.rules[i]));
      }
    }
    return;
  }
}
