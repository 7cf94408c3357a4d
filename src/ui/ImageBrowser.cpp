// The built-in form callbacks: the image browser, and their registration in the callback table.
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "form/Form.h"
#include "form/FormCallback.h"
#include "ui/CoreForms.h"

// Registers a handler that lists the .jpg and .png files of a folder in the calling form and shows
// one of them as a quad. The handler keeps no state of its own: the choice lives in the form as a
// "load" child under one entry of "images". A call that finds images therefore reads that mark
// from the old listing before it replaces the listing and "current_image".
void FormCallback::SetupOnce() {
  callbacks["image_browser"] = &FormCallback::ImageBrowserHandler;
}

void FormCallback::ImageBrowserHandler(Host*, std::shared_ptr<Form> form) {
  namespace fs = std::filesystem;
  // Read the arguments
  const std::shared_ptr<Form> arguments = GetCallbackArguments(form);
  if (!arguments) return;
  const std::string dir = arguments->GetSubformWord("directory", "./", 0);
  const float scale_x = arguments->GetSubformValue("scale_x", 1.0f, 0);
  const float scale_y = arguments->GetSubformValue("scale_y", 1.0f, 0);

  // The folder must exist
  const auto report_missing = [&] {
    std::cout << "Could not find " << dir << std::endl;
    form->SetSubformWord("error", "Make sure the directory is set to a valid path", 0);
  };
  std::error_code error;
  if (dir.empty() || !fs::is_directory(dir, error)) {
    report_missing();
    return;
  }

  // List its images, in the order the file system yields them
  std::vector<fs::path> images;
  // Stepping with increment(error) reports a failure through the error code instead of an
  // exception. A failure partway ends the loop but keeps the images found so far; only with none
  // found is the folder reported as missing.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string extension = path.extension().string();
    // The match is exact, so "photo.PNG" is left out.
    if (extension == ".jpg" || extension == ".png") {
      std::cout << path.string() << std::endl;
      images.push_back(path);
    }
  }
  if (error && images.empty()) {
    report_missing();
    return;
  }
  if (images.empty()) {
    form->SetSubformWord("images", "No image found in this directory", 0);
    return;
  }

  // The image shown before, if any
  std::string shown;
  if (const std::shared_ptr<Form> old_images = form->GetSharedFormByType("images", false)) {
    if (const std::shared_ptr<Form> load = old_images->GetSharedFormByType("load", false)) {
      if (const std::shared_ptr<Form> parent = load->parent.lock()) shown = parent->type;
    }
    form->DeleteFormByType("images");
  }

  // Mark the image to show and list them all
  Form listing("images");
  std::string chosen;
  for (const fs::path& path : images) {
    const std::string name = path.filename().string();
    Form entry(name, path.string());
    // Without an earlier mark the first file gets it: for a.png and then b.jpg, a.png is marked
    // and shown becomes "a.png", so b.jpg no longer matches.
    if (shown.empty() || shown == name) {
      entry.AddForm(Form("load"));
      shown = name;
      chosen = path.string();
    }
    listing.AddForm(entry);
  }
  form->AddForm(listing);
  // The file marked before may have left the folder; the first image is then shown, and no entry
  // carries the mark.
  if (chosen.empty()) chosen = images.front().string();

  // Show it as a quad
  if (form->GetSharedFormByType("current_image", false)) form->DeleteFormByType("current_image");
  Form current("current_image");
  const Form quad =
      CoreForms::BuildQuadCompact(chosen, glm::vec3(0.0f, 0.0f, 0.0f), scale_y, scale_x);
  current.AddForm(quad);
  current.AddForm(Form("filename", fs::path(chosen).filename().string()));
  form->AddForm(current);
}
