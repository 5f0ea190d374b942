#include "engine/code_module.h"

#include <atomic>

#include "engine/code_module_abi.h"
#include "engine/dl_library.h"
#include "engine/process_state.h"

namespace engine {

namespace {

std::atomic<int> load_count{0};
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] { load_count = 0; });

std::vector<CodeType> ReadListing(const LoadedLibrary& library) {
  void* symbol = library.Symbol(kCodeModuleListingSymbol);
  if (symbol == nullptr) {
    throw CodeModuleError(std::string("code module: the module does not export ") +
                          kCodeModuleListingSymbol);
  }
  auto listing_function = reinterpret_cast<CodeModuleListingFunction>(symbol);
  const CodeModuleListing* listing = listing_function();
  // abiVersion is tested before the other fields, because their layout depends on it.
  if (listing == nullptr || listing->abiVersion != kCodeModuleAbiVersion) {
    throw CodeModuleError("code module: the module's listing has an unknown layout");
  }
  // A count of -1 would turn into a huge size_t in the reserve below; a null table is fine when
  // the count is 0.
  if (listing->typeCount < 0 || (listing->typeCount > 0 && listing->types == nullptr)) {
    throw CodeModuleError("code module: the module's type list is malformed");
  }
  std::vector<CodeType> types;
  types.reserve(static_cast<std::size_t>(listing->typeCount));
  for (std::int32_t i = 0; i < listing->typeCount; ++i) {
    const CodeModuleType& type = listing->types[i];
    if (type.fullName == nullptr || type.methodCount < 0 ||
        (type.methodCount > 0 && type.methods == nullptr)) {
      throw CodeModuleError("code module: the module's type list is malformed");
    }
    std::vector<CodeMethod> methods;
    methods.reserve(static_cast<std::size_t>(type.methodCount));
    for (std::int32_t m = 0; m < type.methodCount; ++m) {
      const CodeModuleMethod& method = type.methods[m];
      if (method.name == nullptr || method.invoke == nullptr) {
        throw CodeModuleError("code module: a method of " + std::string(type.fullName) +
                              " has no name or no code");
      }
      methods.emplace_back(method.name, method.invoke);
    }
    types.emplace_back(type.fullName, std::move(methods));
  }
  return types;
}

// ReadListing runs first: if it throws, nothing is counted and no module object is made.
Handle<CodeModule> Finish(std::shared_ptr<LoadedLibrary> library) {
  std::vector<CodeType> types = ReadListing(*library);
  load_count.fetch_add(1);
  return MakeObject<CodeModule>(std::move(library), std::move(types));
}

}  // namespace

// Exact, case-sensitive match; among duplicates the first listed wins. The pointer leads into this
// type's own vector, so it must not outlive the type.
const CodeMethod* CodeType::GetMethod(const std::string& name) const {
  for (const auto& method : methods_) {
    if (method.name() == name) return &method;
  }
  return nullptr;
}

// A null result means there are no memory files here and leads to the temporary file; an exception
// from the first attempt passes to the caller without a second try.
Handle<CodeModule> CodeModule::Load(std::span<const std::uint8_t> bytes) {
  if (auto library = LoadedLibrary::OpenFromMemoryFile(bytes)) return Finish(std::move(library));
  return Finish(LoadedLibrary::OpenFromTemporaryFile(bytes));
}

Handle<CodeModule> CodeModule::Load(std::span<const std::uint8_t> bytes, Source source) {
  if (source == Source::TemporaryFile) return Finish(LoadedLibrary::OpenFromTemporaryFile(bytes));
  auto library = LoadedLibrary::OpenFromMemoryFile(bytes);
  if (!library) throw CodeModuleError("code module: this system has no memory files");
  return Finish(std::move(library));
}

CodeModule::CodeModule(std::shared_ptr<LoadedLibrary> library, std::vector<CodeType> types)
    : library_(std::move(library)), types_(std::move(types)) {}

CodeModule::~CodeModule() = default;

const CodeType* CodeModule::GetType(const std::string& fullName) const {
  for (const auto& type : types_) {
    if (type.fullName() == fullName) return &type;
  }
  return nullptr;
}

CodeModule::Source CodeModule::source() const {
  return library_->fromMemoryFile() ? Source::MemoryFile : Source::TemporaryFile;
}

int CodeModule::LoadCount() {
  return load_count.load();
}

// The fallback is settled before the first piece arrives, so Append has one destination
// throughout.
CodeModuleImage::CodeModuleImage() : image_(LibraryImage::InMemoryFile()) {
  if (!image_) image_ = LibraryImage::InTemporaryFile();
}

CodeModuleImage::~CodeModuleImage() = default;

void CodeModuleImage::Append(std::span<const std::uint8_t> piece) {
  image_->Append(piece);
}

Handle<CodeModule> CodeModuleImage::Load() {
  return Finish(image_->Open());
}

}  // namespace engine
