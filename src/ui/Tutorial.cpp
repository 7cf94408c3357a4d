/*
 * Turns the current page number into a modal dialog and puts it in place of the open ones. A table
 * built once holds the texts, buttons and picture placement of the pages. Render joins one entry
 * with a counter, hands the lot to the dialog builder, then asks for a close followed by a show.
 * The page number is only read here, so a command that turns the page has to change it before it
 * renders.
 */
#include "ui/Tutorial.h"

#include <string>
#include <utility>
#include <vector>

#include "ui/Modal.h"

namespace {

// Must equal the number of entries in Pages(): Render checks the page against this count and then
// indexes the table unchecked, so a larger count would read past its end and a smaller one would
// hide the last pages.
constexpr int kPageCount = 9;
constexpr float kLeft = -4.8f;

// The fields are filled by position, so this depends on their order in Modal::Text; the two
// closing flags mean neither a title nor part of the scrolling content.
Modal::Text Body(std::string text, float y, float chars_per_line = 0.0f) {
  return {std::move(text), kLeft, y, chars_per_line, false, false};
}

Modal::Text Title(std::string text, float y) {
  return {std::move(text), kLeft, y, 0.0f, true, false};
}

Modal::Button Previous() {
  return {"Previous", "tutorial_previous", 0.06f, 0.05f, false};
}
Modal::Button Next() {
  return {"Next", "tutorial_next", 0.7f, 0.05f, false};
}

struct Page {
  std::vector<Modal::Text> texts;
  // Empty: the Previous and Next buttons.
  std::vector<Modal::Button> buttons;
  // A page that leaves these three out gets zeros, and a scale of 0 gives a picture without size.
  float picture_x;
  float picture_y;
  float picture_scale;
};

// Positions of texts and pictures are in the dialog box's camera space.
const std::vector<Page>& Pages() {
  // Built on the first call and shared afterwards; Render copies from it, so the entries stay the
  // same between renders. Entry order is page order. Bodies limited to 40 characters per line
  // belong to pages whose picture is moved right to x = 3.
  static const std::vector<Page> pages{
      {{Title("Tutorial", 1.9f), Body("Welcome to the Veltra Viewer! If you leave at any point you "
                                      "can come back by clicking the tutorial "
                                      "button.",
                                      0.1f)},
       {{"Skip", "open_settings", 0.06f, 0.05f, false}, Next()},
       0.0f,
       -1.5f,
       1.5f},
      {{Body("The Veltra Viewer is a tool for exploring deep learning models. Here's how to get "
             "started:",
             1.9f),
        Body("Load a model through the menu bar. You can load Keras native (.h5), ONNX, or VLT "
             "models.",
             1.0f),
        Body("By default, an input tensor of the appropriate shape where each value is 1.0 is "
             "automatically "
             "inferenced through the model, so all intermediate values are available for "
             "visualization.",
             -1.2f)},
       {},
       0.0f,
       -0.5f,
       1.5f},
      {{Body("Don't have your own model? No problem. Use the snapshots tab to load a curated "
             "Veltra model and "
             "experiment with well known artificial neural networks, such as VGG19 or ImageNet.",
             1.9f)},
       {},
       0.0f,
       -0.5f,
       1.5f},
      {{Body("A machine learning model is composed of a graph of operators that operates on "
             "tensors which are "
             "multidimensional arrays like matrices, tables and NumPy arrays.",
             1.9f)},
       {},
       0.0f,
       -1.0f,
       0.7f},
      {{Body("Click to zoom into an operator. Select <tensors> next to model operators to "
             "visualize input and "
             "output values in the Tensor Viewer.",
             1.9f)},
       {},
       0.0f,
       -1.0f,
       0.7f},
      {{Body("On mouse and keyboard, zoom in and out using the mousewheel, navigate the universe "
             "by right clicking "
             "and dragging.\nOn touchpad, navigate the universe by right clicking and dragging in "
             "any direction "
             "(two finger click on MacOS), and zoom in and out by holding ALT or OPTION and right "
             "clicking.",
             1.9f),
        Body("Return to the start of the graph with Ctrl+R or the <Reset> Menu button.", -0.5f)},
       {},
       0.0f,
       -2.0f,
       1.5f},
      {{Body("Click on the load and run button on the yellow model input node. You can use this to "
             "load images, "
             "protobuf files, and numpy files. After loading, the input will automatically be "
             "resized to fit the "
             "model input shape and will inference through the model.",
             1.9f),
        Body("After inference, you will be able to see the outputs of all of the node operations. "
             "You can use these "
             "visualizations to investigate model behavior. To see these visualizations, click the "
             "<tensors> "
             "connected to the operators in the model graph.",
             0.0f, 40.0f)},
       {},
       3.0f,
       -1.0f,
       1.0f},
      {{Body("There are multiple views of the model data. You can use the buttons in the Tensor "
             "Viewer to "
             "investigate data using the Turbo gradient (colored based on float value), or see a "
             "sample of the "
             "values directly using the <#> button.",
             1.0f, 40.0f)},
       {},
       3.0f,
       -0.5f,
       0.6f},
      {{Title("Tutorial Completed", 1.9f),
        Body("For any further information, check the help tab.", 0.1f)},
       {Previous(), {"Settings", "open_settings", 0.7f, 0.05f, false}},
       0.0f,
       -1.0f,
       1.5f},
  };
  return pages;
}

}  // namespace

void Tutorial::Render(CoreUI* core) {
  // The counter starts at 1 while the page starts at 0, so page 3 reads "4/9".
  std::vector<Modal::Text> texts{
      {std::to_string(page + 1) + "/" + std::to_string(kPageCount), -0.3f, -3.0f}};
  std::vector<Modal::Button> buttons{Previous(), Next()};
  std::vector<Modal::Image> pictures;

  // A page outside the tutorial keeps the counter and the two buttons alone.
  if (page >= 0 && page < kPageCount) {
    const Page& content = Pages()[static_cast<std::size_t>(page)];
    texts.insert(texts.end(), content.texts.begin(), content.texts.end());
    // The page's own buttons replace the default pair instead of joining it, so a page that wants
    // Previous beside another button has to list both.
    if (!content.buttons.empty()) buttons = content.buttons;
    // The file number is the page itself, not the counter: the page marked 4/9 uses
    // images/modal/tutorial3.png.
    pictures.push_back({"images/modal/tutorial" + std::to_string(page) + ".png", content.picture_x,
                        content.picture_y, content.picture_scale});
  }

  // No text or button here lies in the content panel, so a scroll depth of 0 can leave that panel
  // hidden.
  std::shared_ptr<Form> dialog = Modal::CreateModalPanel(
      std::move(texts), std::move(buttons), std::move(pictures), 1.4f, 1.4f, -0.2f, -0.225f, 0.0f);
  if (!dialog) return;
  // Both calls leave their work to the Timeline. The close comes first because it removes every
  // attached dialog; asked for after the show, it could take the new one away too.
  Modal::CloseModalPanel(core);
  Modal::ShowModalPanel(core, std::move(dialog));
}
