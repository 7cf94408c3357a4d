// PDBML molecule files (the XML form of PDBx) into a point cloud of a point
// per atom, coloured by residue, with the element colours beside them.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

class Form;

namespace Pdbml {

using ColorTable = std::map<std::string, std::array<float, 3>>;

// Residue names (the amino acids, water and the deoxynucleotides).
extern const ColorTable compound_colors;
// Upper-case element symbols.
extern const ColorTable atom_colors;

// The "molecule" tree of the file. Throws when the file cannot be read, is
// not well-formed XML, has no atom-site category, or has an atom without its
// residue name or element symbol.
std::shared_ptr<Form> displayMolecule(const std::string& path);

}  // namespace Pdbml
