/*
 * Turns a scene into a tree of chunks and builds it again from those bytes. Writer first numbers
 * the objects reachable from the scene, then writes pointers as these numbers, and ends with a
 * table of checksums. Reader compares the checksums, creates the objects from their class
 * descriptors, and connects references, node tree and scene record once the objects exist. The
 * sections must come in the same order on both sides, since the later ones use numbers set up by
 * the earlier ones. Field tables shared by both sides keep the plain values in step, and a
 * mutex-guarded list of rules helps decide which references are accepted.
 */
#include "host/scene_io.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "host/camera.h"
#include "host/chunks.h"
#include "host/image_io.h"
#include "host/paramblock.h"
#include "host/storage.h"

namespace {

namespace chunks = veltra::chunks;

// ---------------------------------------------------------------------------------------------
// Chunk ids (docs/saved-scene.md)

constexpr USHORT kFile = 0x5653;
// An id is looked up inside its parent chunk, so one number can serve in several parents: 0x0102
// is a switch of a node, the projection type of the default view and the pixel aspect of the
// output. Renumbering breaks files already written, because ReadClasses, ReadObjects and ReadNodes
// pass over ids they do not know.
constexpr USHORT kHeader = 0x0001;
constexpr USHORT kClasses = 0x0010;
constexpr USHORT kClass = 0x0011;
constexpr USHORT kSceneRecord = 0x0020;
constexpr USHORT kRoot = 0x0021;
constexpr USHORT kEnvMap = 0x0022;
constexpr USHORT kAtmos = 0x0023;
constexpr USHORT kViewNode = 0x0024;
constexpr USHORT kDefaultView = 0x0025;
constexpr USHORT kBackground = 0x0026;
constexpr USHORT kAmbient = 0x0027;
constexpr USHORT kGlobalLight = 0x0028;
constexpr USHORT kObjects = 0x0030;
constexpr USHORT kObject = 0x0031;
constexpr USHORT kObjectClass = 0x0032;
constexpr USHORT kObjectData = 0x0033;
constexpr USHORT kObjectRefs = 0x0034;
constexpr USHORT kNodes = 0x0040;
constexpr USHORT kNode = 0x0041;
constexpr USHORT kNodeObject = 0x0042;
constexpr USHORT kNodeParent = 0x0043;
constexpr USHORT kNodeName = 0x0044;
constexpr USHORT kNodeSwitches = 0x0045;
constexpr USHORT kNodeOffset = 0x0046;
constexpr USHORT kNodeLookAt = 0x0047;
constexpr USHORT kOutput = 0x0050;
constexpr USHORT kOutputSelected = 0x0051;
constexpr USHORT kRenderer = 0x0060;
constexpr USHORT kRendererClass = 0x0061;
constexpr USHORT kRendererChunks = 0x0062;
constexpr USHORT kRendererSetting = 0x0063;
constexpr USHORT kSearchPaths = 0x0070;
constexpr USHORT kSearchPath = 0x0071;
constexpr USHORT kChecksums = 0x00F0;

// LooksLikeSavedScene compares these characters directly behind the first two chunk headers, so
// the text has to stay the first thing in the header chunk.
constexpr const char* kMagic = "Veltra saved scene";

// Limits of what the reader follows (whatever walks the loaded scene recurses along these): node
// levels below the root, and objects in one chain of references. Far beyond what the scene
// loaders make (glTF node trees 1000 deep inside a native scene's 200 levels; maps and materials
// 100 deep).
constexpr int kMaxNodeDepth = 2000;
constexpr int kMaxReferenceDepth = 1000;

// ---------------------------------------------------------------------------------------------
// CRC-32 (the common polynomial 0xEDB88320), over the chunks the checksum table lists.

uint32_t Crc32(const uint8_t* p, size_t n) {
  // Built on the first call; the initialization of a function-local static is thread-safe, so
  // concurrent loads can share the table.
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The polynomial is in its reflected form, so bits leave at the low end. Entry 128 shows it:
      // seven shifts bring it down to 1, and the eighth step shifts that out and leaves
      // 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count; the inversion at the end belongs to the
  // same convention. An empty range gives 0, and the text "123456789" gives 0xCBF43926.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Putting the bytes together by shifts reads little-endian data whatever the byte order of the
// machine and the alignment of p: 78 56 34 12 gives 0x12345678. The caller guarantees four
// readable bytes.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The offset counts from the start of the file, where the chunk's own header stands, and the
// checksum covers length bytes from there. The id and length in the header are therefore protected
// along with the contents.
struct ChecksumRecord {
  uint32_t offset, length, crc;
};
// The records are stored as an array, so padding would change the file format; three 32-bit
// numbers make 4 + 4 + 4 = 12 bytes.
static_assert(sizeof(ChecksumRecord) == 12);

// ---------------------------------------------------------------------------------------------
// Field tables of the plain records.

std::vector<chunks::Field> NodeSwitchFields(INode& n) {
  using namespace chunks;
  // WriteNodes and ReadNodes both use this table, so a switch added here is saved and loaded
  // without further code. Reading stores through the entries into the members of n, so n must
  // outlive the list. Id 0x0105 is left free for the wire colour.
  return {IntField(0x0100, n.hidden),      IntField(0x0101, n.renderable),
          IntField(0x0102, n.castShadows), IntField(0x0103, n.receiveShadows),
          IntField(0x0104, n.backCull),    IntField(0x0106, n.selected),
          IntField(0x0107, n.groupHead),   IntField(0x0108, n.groupMember),
          IntField(0x0109, n.motionBlur),  IntField(0x010A, n.gbufId)};
}
constexpr USHORT kNodeWireColor = 0x0105;

std::vector<chunks::Field> ViewFields(ViewParams& v) {
  using namespace chunks;
  // The two matrices and the presence flag travel beside this table under 0x0100, 0x0101 and
  // 0x010A in the same parent chunk, so a new entry must not take one of those ids.
  return {IntField(0x0102, v.projType),    FloatField(0x0103, v.hither),  FloatField(0x0104, v.yon),
          FloatField(0x0105, v.distance),  FloatField(0x0106, v.zoom),    FloatField(0x0107, v.fov),
          FloatField(0x0108, v.nearRange), FloatField(0x0109, v.farRange)};
}
constexpr USHORT kViewPrevTM = 0x0100;
constexpr USHORT kViewTM = 0x0101;
constexpr USHORT kViewPresent = 0x010A;

std::vector<chunks::Field> OutputFields(OutputSettings& o) {
  using namespace chunks;
  // The entries are bound to members of o and of o.rend, so the list must not outlive o.
  // WriteOutput passes a local copy, ReadOutput the settings of the scene being built. Ids 0x0107
  // and 0x0051 are also in use in this section, for the channels and the selected names.
  RendParams& r = o.rend;
  return {IntField(0x0100, o.width),           IntField(0x0101, o.height),
          FloatField(0x0102, o.pixelAspect),   FloatField(0x0103, o.gamma),
          IntField(0x0104, o.frameStart),      IntField(0x0105, o.frameEnd),
          FloatField(0x0106, o.frameRate),     StringField(0x0108, o.outputName),
          IntField(0x0110, r.rendType),        IntField(0x0111, r.nMinx),
          IntField(0x0112, r.nMaxx),           IntField(0x0113, r.nMiny),
          IntField(0x0114, r.nMaxy),           IntField(0x0115, r.isNetRender),
          IntField(0x0116, r.fieldRender),     IntField(0x0117, r.fieldOrder),
          IntField(0x0118, r.colorCheck),      IntField(0x0119, r.vidCorrectMethod),
          IntField(0x011A, r.ntsc_pal),        IntField(0x011B, r.superBlack),
          IntField(0x011C, r.sbThresh),        IntField(0x011D, r.rendHidden),
          IntField(0x011E, r.force2Side),      IntField(0x011F, r.inMtlEdit),
          FloatField(0x0120, r.mtlEditTile),   IntField(0x0121, r.mtlEditAA),
          IntField(0x0122, r.useEnvironAlpha), IntField(0x0123, r.dontAntialiasBG),
          IntField(0x0124, r.useDisplacement), IntField(0x0125, r.multiThread),
          IntField(0x0126, o.pngAlpha)};
}
constexpr USHORT kOutputChannels = 0x0107;

// GetClass reads the four values back in this order. The loader finds the class by its ids alone;
// the name is there so that a message can say which class is meant when the ids are not known.
void PutClass(ISave& s, SClass_ID sclass, Class_ID cid, const std::string& name) {
  s.WriteValue(uint32_t(sclass));
  s.WriteValue(uint32_t(cid.PartA()));
  s.WriteValue(uint32_t(cid.PartB()));
  s.WriteCString(name.c_str());
}

// The ids go into locals first, so sclass and cid change only when the whole entry could be read.
// The name is read in place and may have changed on failure.
IOResult GetClass(ILoad& l, SClass_ID& sclass, Class_ID& cid, std::string& name) {
  uint32_t s = 0, a = 0, b = 0;
  if (l.ReadValue(s) != IO_OK || l.ReadValue(a) != IO_OK || l.ReadValue(b) != IO_OK ||
      l.ReadCString(name) != IO_OK)
    return IO_ERROR;
  sclass = s;
  cid = Class_ID(a, b);
  return IO_OK;
}

// With eight digits in each number the text is 57 characters long, which leaves room in the
// buffer; %04X sets a least width, not a limit.
std::string ClassText(SClass_ID sclass, Class_ID cid) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "super class 0x%04X, class id (0x%08X, 0x%08X)", unsigned(sclass),
                unsigned(cid.PartA()), unsigned(cid.PartB()));
  return buf;
}

std::string NameOf(Animatable* a) {
  CStr s;
  a->GetClassName(s);
  return s.data();
}

// Holds the loaded objects while their references are resolved; objects nothing else refers to
// are deleted when it lets go.
class Holder : public ReferenceMaker {
 public:
  SClass_ID SuperClassID() override { return 0xffff; }
  int NumRefs() override { return int(refs.size()); }
  // The index is not checked: it must lie below NumRefs, which is the present length of refs.
  ReferenceTarget* GetReference(int i) override { return refs[size_t(i)]; }
  // The slot has to exist beforehand, which is why Create appends a null entry before it hands
  // over an object.
  void SetReference(int i, ReferenceTarget* r) override { refs[size_t(i)] = r; }
  std::vector<ReferenceTarget*> refs;
};

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  // Both arguments are kept by reference and must outlive the writer. One Writer serves one Write,
  // since the chunk stream, the object numbers and the checksum offsets are not reset.
  Writer(Scene& scene, const SavedSceneInfo& info) : scene_(scene), info_(info) {}

  // The bytes argument is assigned at the very end, so a failed save leaves the caller's buffer as
  // it was.
  bool Write(std::vector<uint8_t>& bytes, std::string* error) {
    // The numbering must be finished before the first section goes out: the scene record already
    // names objects by number although the objects follow it.
    if (!Collect()) return Fail(error);
    s_.BeginChunk(kFile);
    s_.BeginChunk(kHeader);
    s_.WriteCString(kMagic);
    s_.WriteValue(uint32_t(SAVED_SCENE_VERSION));
    s_.EndChunk();
    // The order of the sections must match the order array in Reader::ReadAll, which refuses a
    // section that comes too early or too late.
    Section(kClasses, [&] { WriteClasses(); });
    Section(kSceneRecord, [&] { WriteSceneRecord(); });
    Section(kObjects, [&] { WriteObjects(); });
    // WriteObjects is the one section writer that can fail, through an object's own Save, so the
    // error is looked at once, here.
    if (!error_.empty()) return Fail(error);
    Section(kNodes, [&] { WriteNodes(); });
    Section(kOutput, [&] { WriteOutput(); });
    Section(kRenderer, [&] { WriteRenderer(); });
    Section(kSearchPaths, [&] {
      for (const std::string& p : info_.searchPaths) chunks::PutString(&s_, kSearchPath, p);
    });
    // The checksums of every section and every object, now that their lengths are final.
    std::vector<ChecksumRecord> sums;
    // A reference to the stream's own buffer: it is read before PutArray appends to the stream,
    // and not afterwards.
    const std::vector<uint8_t>& b = s_.Bytes();
    for (size_t at : checked_) {
      // The length field follows the two-byte id, hence the + 2: for a chunk at 100 it is read
      // from bytes 102 to 105. The container bit shares that field and has to be masked off to get
      // the plain length.
      const uint32_t len = GetU32(&b[at + 2]) & ~CHUNK_CONTAINER_BIT;
      sums.push_back({uint32_t(at), len, Crc32(&b[at], len)});
    }
    // The table and the header chunk are not in checked_, so no checksum covers them. ReadAll
    // passes over the table, as its id is not one of the sections.
    chunks::PutArray(&s_, kChecksums, sums);
    s_.EndChunk();
    bytes = s_.Bytes();
    return true;
  }

 private:
  bool Fail(std::string* error) {
    if (error) *error = error_;
    return false;
  }

  template <typename F>
  void Section(USHORT id, F&& body) {
    // Taken before BeginChunk, so that the offset is that of the chunk header. The length is not
    // known until EndChunk, which is why Write computes the checksums later.
    checked_.push_back(s_.Bytes().size());
    s_.BeginChunk(id);
    body();
    s_.EndChunk();
  }

  // Every object of the scene, nodes in tree order (each node before its children) followed by
  // what it refers to, then what the environment and the atmosphere refer to.
  bool Collect() {
    std::vector<INode*> tree;
    // An explicit stack, so that the walk does not recurse with the depth of the tree.
    std::vector<INode*> stack = {scene_.Root()};
    while (!stack.empty()) {
      INode* n = stack.back();
      stack.pop_back();
      tree.push_back(n);
      // Pushed from last to first, so that the first child is popped next: children A, B, C go on
      // as C, B, A, and the whole subtree of A is listed before B.
      for (int i = n->NumberOfChildren() - 1; i >= 0; --i) stack.push_back(n->GetChildNode(i));
    }
    // The set must be complete before the first Add, which refuses a node that is not in it;
    // otherwise a reference to a node later in the tree would be taken for one outside the scene.
    inTree_.insert(tree.begin(), tree.end());
    for (INode* n : tree)
      if (!Add(n)) return false;
    if (scene_.EnvMap() && !Add(scene_.EnvMap())) return false;
    if (scene_.Atmos() && !Add(scene_.Atmos())) return false;
    // IndexOf would give -1 for such a node and the file would load with no view node, so the save
    // is refused instead of losing the view silently.
    if (scene_.viewNode && !inTree_.count(scene_.viewNode)) {
      error_ =
          "the view node \"" + std::string(scene_.viewNode->GetName()) + "\" is not in the scene";
      return false;
    }
    return true;
  }

  bool Add(ReferenceTarget* t) {
    // An object reached a second time keeps its first number. Sharing thus survives: a material
    // used by two nodes is written once, and both reference lists name the same number.
    if (!t || index_.count(t)) return true;
    if (auto* n = dynamic_cast<INode*>(t); n && !inTree_.count(n)) {
      error_ = "node \"" + std::string(n->GetName()) + "\" is referred to but is not in the scene";
      return false;
    }
    const SClass_ID sclass = t->SuperClassID();
    const Class_ID cid = t->ClassID();
    // The loader can create an object only through its descriptor, so a class without one is
    // refused now, while the scene still exists, rather than when the file is opened.
    if (!ClassDirectory::Instance().Find(sclass, cid)) {
      error_ = "object \"" + NameOf(t) + "\" (" + ClassText(sclass, cid) +
               ") has no class descriptor, so it could not be loaded again";
      return false;
    }
    // The number is recorded before the references are followed. Should they lead back to t, the
    // test at the top ends the recursion.
    index_[t] = int(objects_.size());
    objects_.push_back(t);
    // Classes are numbered by first use, and objects name them by that number. Ten objects of one
    // class share a single entry in the class section.
    auto key = std::make_pair(sclass, cid);
    if (!classIndex_.count(key)) {
      classIndex_[key] = int(classes_.size());
      classes_.push_back(key);
    }
    for (int i = 0; i < t->NumRefs(); ++i)
      if (!Add(t->GetReference(i))) return false;
    return true;
  }

  // Null and objects that were not collected both give -1, which the loader takes as "no object".
  int IndexOf(ReferenceTarget* t) const {
    auto it = index_.find(t);
    return it == index_.end() ? -1 : it->second;
  }

  void WriteClasses() {
    for (const auto& [sclass, cid] : classes_) {
      ClassDesc* d = ClassDirectory::Instance().Find(sclass, cid);
      s_.BeginChunk(kClass);
      PutClass(s_, sclass, cid, d && d->ClassName() ? d->ClassName() : "");
      s_.EndChunk();
    }
  }

  // This section has to precede the objects: Reader::Create needs the root's number to recognise
  // the root object when it comes to it.
  void WriteSceneRecord() {
    chunks::Put(&s_, kRoot, int32_t(IndexOf(scene_.Root())));
    chunks::Put(&s_, kEnvMap, int32_t(IndexOf(scene_.EnvMap())));
    chunks::Put(&s_, kAtmos, int32_t(IndexOf(scene_.Atmos())));
    chunks::Put(&s_, kViewNode, int32_t(IndexOf(scene_.viewNode)));
    s_.BeginChunk(kDefaultView);
    ViewParams v = scene_.defaultView;
    chunks::Put(&s_, kViewPresent, int32_t(scene_.hasDefaultView ? 1 : 0));
    chunks::Put(&s_, kViewPrevTM, v.prevAffineTM);
    chunks::Put(&s_, kViewTM, v.affineTM);
    chunks::PutFields(&s_, ViewFields(v));
    s_.EndChunk();
    chunks::Put(&s_, kBackground, scene_.background);
    chunks::Put(&s_, kAmbient, scene_.ambient);
    chunks::Put(&s_, kGlobalLight, scene_.globalLightLevel);
  }

  void WriteObjects() {
    // The loop ends after the first object that fails, so the message in error_ names that one.
    for (size_t i = 0; i < objects_.size() && error_.empty(); ++i) {
      ReferenceTarget* t = objects_[i];
      checked_.push_back(s_.Bytes().size());
      s_.BeginChunk(kObject);
      // The lookup cannot miss, because Add gave the class of each collected object a number; with
      // a key that was absent, the operator would insert class 0.
      chunks::Put(&s_, kObjectClass, int32_t(classIndex_[{t->SuperClassID(), t->ClassID()}]));
      s_.BeginChunk(kObjectData);
      // Save has to close the chunks it opens. One left open would take in the reference list
      // written below, so a changed depth counts as a failure even if Save returns IO_OK.
      const int depth = s_.OpenChunkDepth();
      const int res = t->Save(&s_);
      if (res != IO_OK || s_.OpenChunkDepth() != depth) {
        error_ = "object " + std::to_string(i) + " (\"" + NameOf(t) + "\") could not be saved";
        // Leave the writer balanced; the bytes are thrown away.
        while (s_.OpenChunkDepth() > depth) s_.EndChunk();
      }
      s_.EndChunk();
      std::vector<int32_t> refs;
      // Empty slots are written as -1 and not left out, because the position in the list is the
      // reference number. A list 5, -1, 8 puts object 5 in reference 0 and object 8 in reference
      // 2.
      for (int r = 0; r < t->NumRefs(); ++r) refs.push_back(int32_t(IndexOf(t->GetReference(r))));
      chunks::PutArray(&s_, kObjectRefs, refs);
      s_.EndChunk();
    }
  }

  void WriteNodes() {
    for (ReferenceTarget* t : objects_) {
      auto* n = dynamic_cast<INode*>(t);
      if (!n) continue;
      s_.BeginChunk(kNode);
      // This comes first in the record: ReadNodes needs to know the node before it can take the
      // switches, the offset and the look-at.
      chunks::Put(&s_, kNodeObject, int32_t(IndexOf(n)));
      // The parent is not among a node's references, so it is stored here as an object number. The
      // root gets -1, and ReadNodes refuses a root with another value.
      chunks::Put(&s_, kNodeParent, int32_t(n->IsRootNode() ? -1 : IndexOf(n->GetParentNode())));
      chunks::PutString(&s_, kNodeName, n->GetName());
      s_.BeginChunk(kNodeSwitches);
      chunks::PutFields(&s_, NodeSwitchFields(*n));
      // ReadNodes reads this value straight into wireColor, so the width written here and the
      // width of that member must agree.
      chunks::Put(&s_, kNodeWireColor, uint32_t(n->wireColor));
      s_.EndChunk();
      chunks::Put(&s_, kNodeOffset, n->GetObjOffset());
      if (PRSControl* prs = n->GetTMController()) {
        s_.BeginChunk(kNodeLookAt);
        // A target outside the tree has no place in the file. It is dropped by writing -1, while
        // the up vector and the roll are kept; the save does not fail over it.
        const INode* target =
            prs->lookAtTarget && inTree_.count(prs->lookAtTarget) ? prs->lookAtTarget : nullptr;
        s_.WriteValue(int32_t(target ? IndexOf(prs->lookAtTarget) : -1));
        s_.WriteValue(prs->lookAtUp);
        s_.WriteValue(prs->roll);
        s_.EndChunk();
      }
      s_.EndChunk();
    }
  }

  void WriteOutput() {
    OutputSettings o = scene_.output;
    chunks::PutFields(&s_, OutputFields(o));
    chunks::Put(&s_, kOutputChannels, uint32_t(o.gbufferChannels));
    for (const std::string& n : o.selectedNodes) chunks::PutString(&s_, kOutputSelected, n);
  }

  void WriteRenderer() {
    s_.BeginChunk(kRendererClass);
    PutClass(s_, info_.rendererSuperClass, info_.rendererClass, info_.rendererName);
    s_.EndChunk();
    s_.BeginChunk(kRendererChunks);
    // The chunk is written even with nothing in it and reads back as an empty vector. Data of an
    // empty vector may be null, so Write is not called with it.
    if (!scene_.rendererChunks.empty())
      s_.Write(scene_.rendererChunks.data(), ULONG(scene_.rendererChunks.size()));
    s_.EndChunk();
    for (const auto& [name, value] : scene_.rendererSettings) {
      s_.BeginChunk(kRendererSetting);
      s_.WriteCString(name.c_str());
      s_.WriteCString(value.c_str());
      s_.EndChunk();
    }
  }

  Scene& scene_;
  const SavedSceneInfo& info_;
  ISave s_;
  std::string error_;
  std::set<INode*> inTree_;
  // The position in this list is the number that stands for the object in the file, and index_ is
  // the way back from object to number. classes_ and classIndex_ are the same pair for classes.
  std::vector<ReferenceTarget*> objects_;
  std::map<ReferenceTarget*, int> index_;
  std::vector<std::pair<SClass_ID, Class_ID>> classes_;
  std::map<std::pair<SClass_ID, Class_ID>, int> classIndex_;
  std::vector<size_t> checked_;  // offsets of the chunks the checksum table covers
};

// ---------------------------------------------------------------------------------------------
// Reading

class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, const std::string& name)
      : bytes_(bytes), name_(name), in_(bytes, name) {}

  ~Reader() {
    // On failure: the scene (and the nodes in its tree), then the nodes not yet attached, then
    // every object nothing holds any more.
    scene_.reset();
    // ReadNodes takes a node out of loose_ when it attaches it to the tree, so a node is not
    // deleted from both places. After a successful Read the scene has been moved out and loose_ is
    // empty, which leaves nothing to delete here.
    for (INode* n : loose_) n->DeleteMe();
    holder_.DeleteAllRefs();
  }

  std::unique_ptr<Scene> Read(SavedSceneInfo* info, std::string* error) {
    const bool ok = VerifyChecksums() && ReadAll();
    if (!ok) {
      if (error) *error = error_;
      return nullptr;
    }
    // The caller's info is filled on success only; what a failed load had gathered goes with the
    // reader.
    if (info) *info = info_;
    // Moving leaves scene_ null, so the destructor does not touch the scene now owned by the
    // caller.
    return std::move(scene_);
  }

 private:
  // The result is false in all cases, which lets callers write "return Damaged(...)" or "check ||
  // Damaged(...)".
  bool Damaged(const std::string& what, size_t offset) {
    error_ =
        name_ + ": damaged file: " + what + " (chunk at offset " + std::to_string(offset) + ")";
    return false;
  }
  // The reader's own message ("<name>: <what> at offset <n>") as a damage report.
  bool ReaderFailed(ILoad& l, const std::string& fallback, size_t offset) {
    std::string e = l.Error();
    if (e.empty()) return Damaged(fallback, offset);
    // The name is taken off the front and put back before the damage text, so it appears once: "a:
    // cut at offset 9" becomes "a: damaged or truncated file: cut at offset 9". A message without
    // the prefix is used whole.
    const std::string prefix = name_ + ": ";
    if (e.rfind(prefix, 0) == 0) e = e.substr(prefix.size());
    error_ = name_ + ": damaged or truncated file: " + e;
    return false;
  }

  // Checks the chunks the checksum table lists before anything is created.
  bool VerifyChecksums() {
    // Looking at the raw id first gives a foreign or empty file a plain "not a saved scene"
    // instead of a damage report. The low byte comes first: 0x53 and 0x56 make 0x5653.
    if (bytes_.size() < 2 || (bytes_[0] | (bytes_[1] << 8)) != kFile) {
      error_ = name_ + ": not a saved scene (it does not start with the saved-scene chunk)";
      return false;
    }
    // A reader of its own, so that in_ still stands at the start of the file when ReadAll begins.
    ILoad l(bytes_.data(), bytes_.size(), name_);
    if (l.OpenChunk() != IO_OK || l.CurChunkID() != kFile) {
      if (!l.Error().empty()) return ReaderFailed(l, "", 0);
      error_ = name_ + ": not a saved scene (it does not start with the saved-scene chunk)";
      return false;
    }
    std::vector<ChecksumRecord> sums;
    bool found = false;
    IOResult res;
    // Taken before a chunk is opened, so that messages give the position of its header.
    size_t at = l.Offset();
    while ((res = l.OpenChunk()) == IO_OK) {
      if (l.CurChunkID() == kChecksums) {
        found = true;
        if (chunks::GetArray(&l, sums) != IO_OK)
          return Damaged("the checksum table has a partial entry", at);
      }
      l.CloseChunk();
      at = l.Offset();
    }
    if (res == IO_ERROR) return ReaderFailed(l, "", at);
    if (!found) return Damaged("the checksum table is missing", 0);
    // Sections hold objects: of the chunks that fail, the smallest one names the damage best.
    const ChecksumRecord* worst = nullptr;
    for (const ChecksumRecord& c : sums) {
      // Written as a subtraction because the sum of two 32-bit numbers can wrap: 0xFFFFFFF0 + 0x20
      // is 0x10 and would look like a small end. The first comparison keeps the subtraction from
      // going below zero.
      if (c.offset > bytes_.size() || c.length > bytes_.size() - c.offset)
        return Damaged("a checksum covers bytes past the end of the file", c.offset);
      if (Crc32(&bytes_[c.offset], c.length) != c.crc && (!worst || c.length < worst->length))
        worst = &c;
    }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // The fuzz build reads on past a mismatch, so that changed bytes reach the readers behind
    // the checksums.
    worst = nullptr;
#endif
    return !worst || Damaged("its contents do not match their checksum", worst->offset);
  }

  bool ReadAll() {
    if (in_.OpenChunk() != IO_OK || in_.CurChunkID() != kFile)
      return ReaderFailed(in_, "no saved-scene chunk", 0);
    size_t at = in_.Offset();
    if (in_.OpenChunk() != IO_OK || in_.CurChunkID() != kHeader)
      return Damaged("the header is missing", at);
    std::string magic;
    uint32_t version = 0;
    if (in_.ReadCString(magic) != IO_OK || magic != kMagic || in_.ReadValue(version) != IO_OK)
      return Damaged("the header is not a saved-scene header", at);
    // The version must match exactly; older numbers are refused as well as newer ones. The message
    // is its own and does not call the file damaged.
    if (version != SAVED_SCENE_VERSION) {
      error_ = name_ + ": saved-scene format version " + std::to_string(version) +
               " is not supported (this veltra reads version " +
               std::to_string(SAVED_SCENE_VERSION) + "; chunk at offset " + std::to_string(at) +
               ")";
      return false;
    }
    in_.CloseChunk();
    // The Scene constructor makes a root node at once, and Create later gives that node to the
    // file's root object.
    scene_ = std::make_unique<Scene>();
    // Sections in the order they are written; a section may only use those before it.
    const USHORT order[] = {kClasses, kSceneRecord, kObjects,    kNodes,
                            kOutput,  kRenderer,    kSearchPaths};
    // Position in order of the first section not yet passed. After the scene record, at position
    // 1, it is 2: a second scene record is then out of order, and a node section, at position 3,
    // shows that the objects are missing.
    size_t next = 0;
    IOResult res;
    at = in_.Offset();
    while ((res = in_.OpenChunk()) == IO_OK) {
      const USHORT id = in_.CurChunkID();
      size_t pos = 0;
      while (pos < std::size(order) && order[pos] != id) ++pos;
      // An id that is not in the list, such as that of the checksum table, has pos equal to the
      // length of order and is skipped.
      if (pos < std::size(order)) {
        if (pos < next) return Damaged("section " + std::to_string(id) + " is out of order", at);
        // The renderer and the search paths may be absent; a gap over another section ends the
        // load.
        for (size_t missing = next; missing < pos; ++missing)
          if (order[missing] != kSearchPaths && order[missing] != kRenderer)
            return Damaged("section " + std::to_string(order[missing]) + " is missing", at);
        next = pos + 1;
        bool ok = true;
        switch (id) {
          case kClasses:
            ok = ReadClasses();
            break;
          case kSceneRecord:
            ok = ReadSceneRecord();
            break;
          case kObjects:
            // References can name objects further on in the file, so they are made once the
            // section has been read to its end.
            ok = ReadObjects() && ResolveReferences();
            break;
          case kNodes:
            // The scene record was read before any object existed; its numbers are turned into
            // pointers here, when objects and tree are complete.
            ok = ReadNodes() && ResolveSceneRecord(at);
            break;
          case kOutput:
            ok = ReadOutput();
            break;
          case kRenderer:
            ok = ReadRenderer();
            break;
          case kSearchPaths:
            ok = ReadSearchPaths();
            break;
          default:
            break;
        }
        if (!ok) return false;
      }
      if (in_.CloseChunk() != IO_OK) return ReaderFailed(in_, "", at);
      at = in_.Offset();
    }
    if (res == IO_ERROR) return ReaderFailed(in_, "", at);
    // The output section has position 4, so next is at least 5 once it has been read. The gap test
    // in the loop has by then made sure of the sections before it.
    if (next <= 4) return Damaged("the scene has no output section", at);

    // Everything is in place: the post-load steps (they may still replace references), then
    // let go of what nothing refers to.
    in_.RunPostLoadCallbacks();
    // A post-load step may still refuse what its object was given (a value out of its range).
    if (in_.Refused()) {
      error_ = in_.Error();
      return false;
    }
    holder_.DeleteAllRefs();
    return true;
  }

  // Reads the chunks of the open section with read(id) for each.
  template <typename F>
  bool EachChunk(F&& read) {
    IOResult res;
    size_t at = in_.Offset();
    while ((res = in_.OpenChunk()) == IO_OK) {
      // The callback sets error_ itself before it returns false. It may call EachChunk again for
      // the chunks inside the one just opened, and may leave a chunk unread, since CloseChunk goes
      // on to the next one.
      if (!read(in_.CurChunkID(), at)) return false;
      if (in_.CloseChunk() != IO_OK) return ReaderFailed(in_, "", at);
      at = in_.Offset();
    }
    return res == IO_END || ReaderFailed(in_, "", at);
  }

  bool ReadInt(int& v, size_t at) {
    int32_t x = 0;
    // Read through a 32-bit variable, so the width in the file does not follow that of int; v
    // keeps its value on failure.
    if (chunks::Get(&in_, x) != IO_OK) return Damaged("a number has the wrong size", at);
    v = x;
    return true;
  }

  bool ReadClasses() {
    return EachChunk([&](USHORT id, size_t at) {
      if (id != kClass) return true;
      ClassEntry e;
      if (GetClass(in_, e.sclass, e.cid, e.name) != IO_OK)
        return Damaged("a class entry is cut short", at);
      // Looked up while the class table is read, so that a missing plug-in is reported by class
      // name before any object is created. This is no damage to the file and gets a message of its
      // own.
      e.desc = ClassDirectory::Instance().Find(e.sclass, e.cid);
      if (!e.desc) {
        error_ = name_ + ": class \"" + e.name + "\" (" + ClassText(e.sclass, e.cid) +
                 ") is not known: is the plug-in that provides it loaded? (chunk at offset " +
                 std::to_string(at) + ")";
        return false;
      }
      // Objects name their class by position in this list, so the entries must stay in file order.
      classes_.push_back(e);
      return true;
    });
  }

  bool ReadSceneRecord() {
    return EachChunk([&](USHORT id, size_t at) {
      switch (id) {
        case kRoot:
          // The numbers are merely stored, as there are no objects to check them against yet. One
          // that is absent from the record stays -1.
          return ReadInt(rootIndex_, at);
        case kEnvMap:
          return ReadInt(envIndex_, at);
        case kAtmos:
          return ReadInt(atmosIndex_, at);
        case kViewNode:
          return ReadInt(viewIndex_, at);
        case kBackground:
          return chunks::Get(&in_, scene_->background) == IO_OK ||
                 Damaged("bad background colour", at);
        case kAmbient:
          return chunks::Get(&in_, scene_->ambient) == IO_OK || Damaged("bad ambient colour", at);
        case kGlobalLight:
          return chunks::Get(&in_, scene_->globalLightLevel) == IO_OK ||
                 Damaged("bad global light level", at);
        case kDefaultView: {
          ViewParams& v = scene_->defaultView;
          auto fields = ViewFields(v);
          return EachChunk([&](USHORT vid, size_t vat) {
            IOResult r = IO_OK;
            if (vid == kViewPresent) {
              int present = 0;
              r = chunks::GetInt(&in_, present);
              scene_->hasDefaultView = present != 0;
            } else if (vid == kViewPrevTM) {
              r = chunks::Get(&in_, v.prevAffineTM);
            } else if (vid == kViewTM) {
              r = chunks::Get(&in_, v.affineTM);
            } else {
              r = chunks::GetField(&in_, vid, fields);
            }
            return r == IO_OK || Damaged("a default-view value has the wrong size", vat);
          });
        }
        default:
          return true;
      }
    });
  }

  bool ReadObjects() {
    // Without a root number Create would make a second root node beside the one the scene already
    // owns.
    if (rootIndex_ < 0) return Damaged("the scene record names no root node", in_.Offset());
    return EachChunk([&](USHORT id, size_t at) {
      if (id != kObject) return true;
      const int index = int(objects_.size());
      int cls = -1;
      ReferenceTarget* obj = nullptr;
      bool refsRead = false, dataRead = false;
      std::vector<int32_t> refs;
      const bool ok = EachChunk([&](USHORT oid, size_t oat) {
        if (oid == kObjectClass) {
          if (!ReadInt(cls, oat)) return false;
          if (cls < 0 || cls >= int(classes_.size()))
            return Damaged("object " + std::to_string(index) + " names class " +
                               std::to_string(cls) + " of " + std::to_string(classes_.size()),
                           oat);
          obj = Create(index, classes_[size_t(cls)], oat);
          return obj != nullptr;
        }
        if (oid == kObjectData) {
          if (!obj)
            return Damaged("object " + std::to_string(index) + " has data before its class", oat);
          dataRead = true;
          // The references in the file are made after the whole section, so Load must not count on
          // them. Work that needs them belongs in a post-load callback, which ReadAll runs at the
          // end.
          const int res = obj->Load(&in_);
          if (res != IO_OK) {
            const std::string object = "object " + std::to_string(index) + " (class \"" +
                                       classes_[size_t(cls)].name + "\")";
            // A value the object will not take: the object's own words, not a damage report.
            if (in_.Refused()) {
              std::string e = in_.Error();
              if (e.rfind(name_ + ": ", 0) == 0) e = e.substr(name_.size() + 2);
              error_ = name_ + ": " + object + ": " + e + " (chunk at offset " +
                       std::to_string(oat) + ")";
              return false;
            }
            const std::string what = "the data of " + object + " cannot be read";
            if (!in_.Error().empty()) return ReaderFailed(in_, what, oat);
            return Damaged(what, oat);
          }
          return true;
        }
        if (oid == kObjectRefs) {
          refsRead = true;
          return chunks::GetArray(&in_, refs) == IO_OK ||
                 Damaged("the references of object " + std::to_string(index) + " are cut short",
                         oat);
        }
        return true;
      });
      if (!ok) return false;
      if (!obj) return Damaged("object " + std::to_string(index) + " has no class", at);
      // Every object is written with its data (empty for some): one without never loaded, so
      // it would keep what it was created with and miss the checks its own load makes.
      if (!dataRead) return Damaged("object " + std::to_string(index) + " has no data", at);
      if (!refsRead)
        return Damaged("object " + std::to_string(index) + " has no reference list", at);
      // Kept with the offset of the object's chunk, so that a reference refused later can still be
      // reported with its place in the file.
      pendingRefs_.push_back({at, std::move(refs)});
      return true;
    });
  }

  struct ClassEntry {
    SClass_ID sclass = 0;
    Class_ID cid;
    std::string name;
    ClassDesc* desc = nullptr;
  };

  ReferenceTarget* Create(int index, const ClassEntry& c, size_t at) {
    ReferenceTarget* t = nullptr;
    // The file's root object becomes the root the scene already has. It goes into neither loose_
    // nor holder_, because the scene owns it.
    if (index == rootIndex_) {
      // The data that follows is loaded into a node, so another class under the root's number must
      // be refused before that.
      if (c.sclass != BASENODE_CLASS_ID) {
        Damaged("the root object is not a node", at);
        return nullptr;
      }
      t = scene_->Root();
      objects_.push_back(t);
      return t;
    }
    auto* a = static_cast<Animatable*>(c.desc->Create(1));
    t = dynamic_cast<ReferenceTarget*>(a);
    // An object that was created but cannot take part in references is deleted here, as no list
    // holds it yet.
    if (!t) {
      if (a) a->DeleteThis();
      error_ = name_ + ": class \"" + c.name + "\" could not create object " +
               std::to_string(index) + " (chunk at offset " + std::to_string(at) + ")";
      return nullptr;
    }
    objects_.push_back(t);
    // Nodes are deleted with DeleteMe and wait in loose_ for their place in the tree. Other
    // objects are kept alive by a reference from holder_ until their real owners refer to them.
    if (auto* n = dynamic_cast<INode*>(t)) {
      loose_.insert(n);
    } else {
      holder_.refs.push_back(nullptr);
      holder_.ReplaceReference(int(holder_.refs.size()) - 1, t);
    }
    return t;
  }

  // Called once idx has passed the range test, because the message uses it to index objects_. The
  // result is false.
  bool Refused(size_t i, size_t r, int32_t idx, size_t at) {
    ReferenceTarget* target = idx < 0 ? nullptr : objects_[size_t(idx)];
    return Damaged("reference " + std::to_string(r) + " of object " + std::to_string(i) + " (\"" +
                       NameOf(objects_[i]) + "\") cannot refer to object " + std::to_string(idx) +
                       (target ? " (\"" + NameOf(target) + "\")" : std::string()),
                   at);
  }

  bool ResolveReferences() {
    // Every reference is checked before the first one is made.
    for (size_t i = 0; i < objects_.size(); ++i) {
      ReferenceTarget* owner = objects_[i];
      const size_t at = pendingRefs_[i].first;
      const std::vector<int32_t>& refs = pendingRefs_[i].second;
      // A list shorter than the class has references is accepted: the slots past its end keep what
      // the object was created with. A longer one is refused.
      if (int(refs.size()) > owner->NumRefs())
        return Damaged("object " + std::to_string(i) + " lists " + std::to_string(refs.size()) +
                           " references, its class \"" + NameOf(owner) + "\" has " +
                           std::to_string(owner->NumRefs()),
                       at);
      for (size_t r = 0; r < refs.size(); ++r) {
        const int32_t idx = refs[r];
        // With five objects the valid numbers are -1 to 4, where -1 stands for an empty slot.
        if (idx < -1 || idx >= int32_t(objects_.size()))
          return Damaged("reference " + std::to_string(r) + " of object " + std::to_string(i) +
                             " names object " + std::to_string(idx) + " of " +
                             std::to_string(objects_.size()),
                         at);
        ReferenceTarget* target = idx < 0 ? nullptr : objects_[size_t(idx)];
        // An object that refers to itself is refused here, before the rules are asked. An empty
        // slot gets through, as ReferenceAccepted takes a null target.
        if (target == owner || !ReferenceAccepted(owner, int(r), target))
          return Refused(i, r, idx, at);
      }
    }
    // The walk uses the numbers as indices without testing them, so it must follow the range
    // checks; and it must precede the first ReplaceReference, so that no cycle is ever linked up.
    if (!CheckNoCycle()) return false;
    for (size_t i = 0; i < objects_.size(); ++i) {
      ReferenceTarget* owner = objects_[i];
      const std::vector<int32_t>& refs = pendingRefs_[i].second;
      for (size_t r = 0; r < refs.size(); ++r) {
        ReferenceTarget* target = refs[r] < 0 ? nullptr : objects_[size_t(refs[r])];
        // Done for -1 as well: it clears what the object may have put into that slot when it was
        // created.
        owner->ReplaceReference(int(r), target);
        // A plug-in class keeps only the targets it takes; one it did not keep must not stay
        // registered as depending on the target.
        if (owner->GetReference(int(r)) != target) {
          if (target) target->RemoveDependent(owner);
          return Refused(i, r, refs[r], pendingRefs_[i].first);
        }
      }
    }
    return true;
  }

  // The references form a tree or a shared graph without cycles: a cycle would make every
  // evaluation that follows references go round for ever, and its objects would hold each other
  // alive. Nor do they go deeper than kMaxReferenceDepth: what follows them (saving, evaluating
  // maps) recurses. One depth-first walk over the file's reference lists.
  bool CheckNoCycle() {
    // kOnPath marks the objects between the start and the present one; meeting one of them again
    // closes a cycle. A kDone object has its final level and is not walked again, so shared
    // objects cost one visit.
    enum : uint8_t { kNew, kOnPath, kDone };
    std::vector<uint8_t> state(objects_.size(), kNew);
    // Counts objects, not links: for A to B to C the levels are C 1, B 2, A 3. A chain of 1000
    // objects is accepted, one of 1001 refused.
    std::vector<int> levels(objects_.size(), 1);  // of the longest chain of references from each
    // The path is kept here and not on the call stack, so that the length of a chain in the file
    // cannot exhaust the stack before the limit is tested.
    std::vector<std::pair<size_t, size_t>> path;  // object, next reference to follow
    for (size_t start = 0; start < objects_.size(); ++start) {
      if (state[start] != kNew) continue;
      state[start] = kOnPath;
      path.push_back({start, 0});
      while (!path.empty()) {
        auto& [i, r] = path.back();
        const std::vector<int32_t>& refs = pendingRefs_[i].second;
        // All references have been followed, so the targets are done and their levels final; the
        // largest of them plus one is the level of this object.
        if (r == refs.size()) {
          for (int32_t to : refs)
            if (to >= 0) levels[i] = std::max(levels[i], levels[size_t(to)] + 1);
          if (levels[i] > kMaxReferenceDepth)
            return Damaged("the references from object " + std::to_string(i) + " (\"" +
                               NameOf(objects_[i]) + "\") go more than " +
                               std::to_string(kMaxReferenceDepth) + " levels deep",
                           pendingRefs_[i].first);
          state[i] = kDone;
          path.pop_back();
          continue;
        }
        // Copied out of the pair because the push below may move the vector's storage. The counter
        // advances first, so the walk goes on with the next reference when this object is on top
        // again.
        const size_t from = i, ref = r++;
        if (refs[ref] < 0) continue;
        const size_t to = size_t(refs[ref]);
        if (state[to] == kOnPath)
          return Damaged("reference " + std::to_string(ref) + " of object " + std::to_string(from) +
                             " (\"" + NameOf(objects_[from]) + "\") to object " +
                             std::to_string(to) + " (\"" + NameOf(objects_[to]) +
                             "\") closes a reference cycle",
                         pendingRefs_[from].first);
        if (state[to] == kNew) {
          state[to] = kOnPath;
          path.push_back({to, 0});  // invalidates i and r
        }
      }
    }
    return true;
  }

  // Null for a number out of range and for an object that is not a node, so -1 and the -2 of a
  // missing parent need no test of their own.
  INode* NodeAt(int index) const {
    if (index < 0 || index >= int(objects_.size())) return nullptr;
    return dynamic_cast<INode*>(objects_[size_t(index)]);
  }

  bool ReadNodes() {
    // Also tells which nodes already hang in the tree, which is what makes a node acceptable as a
    // parent.
    std::map<INode*, int> placed = {{scene_->Root(), 0}};  // node, levels below the root
    struct LookAt {
      PRSControl* prs;
      int target;
      size_t at;
    };
    std::vector<LookAt> lookAts;
    const bool ok = EachChunk([&](USHORT id, size_t at) {
      if (id != kNode) return true;
      // -2 means that no parent chunk was seen. A root record must hold -1 explicitly; for other
      // nodes both values fail as a missing parent.
      int self = -1, parent = -2;
      std::string name;
      INode* node = nullptr;
      const bool nodeOk = EachChunk([&](USHORT nid, size_t nat) {
        switch (nid) {
          case kNodeObject:
            if (!ReadInt(self, nat)) return false;
            node = NodeAt(self);
            if (!node)
              return Damaged(
                  "node record names object " + std::to_string(self) + ", which is not a node",
                  nat);
            return true;
          case kNodeParent:
            return ReadInt(parent, nat);
          case kNodeName:
            if (chunks::GetString(&in_, name) != IO_OK)
              return Damaged("a node name is cut short", nat);
            return true;
          case kNodeSwitches: {
            if (!node) return Damaged("node switches before the node's object", nat);
            auto fields = NodeSwitchFields(*node);
            return EachChunk([&](USHORT sid, size_t sat) {
              IOResult r = sid == kNodeWireColor ? chunks::Get(&in_, node->wireColor)
                                                 : chunks::GetField(&in_, sid, fields);
              return r == IO_OK || Damaged("a node switch has the wrong size", sat);
            });
          }
          case kNodeOffset: {
            if (!node) return Damaged("node offset before the node's object", nat);
            Matrix3 m;
            if (chunks::Get(&in_, m) != IO_OK)
              return Damaged("a node offset has the wrong size", nat);
            node->SetObjOffset(m);
            return true;
          }
          case kNodeLookAt: {
            if (!node) return Damaged("look-at before the node's object", nat);
            int32_t target = -1;
            Point3 up;
            float roll = 0;
            // The record must hold exactly the target, the up vector and the roll; bytes left over
            // are refused like missing ones.
            if (in_.BytesLeftInChunk() != 4 + sizeof(Point3) + 4 ||
                in_.ReadValue(target) != IO_OK || in_.ReadValue(up) != IO_OK ||
                in_.ReadValue(roll) != IO_OK)
              return Damaged("a look-at record has the wrong size", nat);
            // A node without such a controller has nowhere to put these values, so the record is
            // read and dropped.
            if (PRSControl* prs = node->GetTMController()) {
              prs->lookAtUp = up;
              prs->roll = roll;
              if (target >= 0) lookAts.push_back({prs, target, nat});
            }
            return true;
          }
          default:
            return true;
        }
      });
      if (!nodeOk) return false;
      if (!node) return Damaged("a node record has no node", at);
      // The root is in placed from the start, hence the exception for it.
      if (placed.count(node) && node != scene_->Root())
        return Damaged("node \"" + name + "\" is listed twice", at);
      node->SetName(name.c_str());
      if (node == scene_->Root()) {
        if (parent != -1) return Damaged("the root node has a parent", at);
        return true;
      }
      INode* p = NodeAt(parent);
      // Requiring a parent that is already placed keeps the tree free of loops: a node can hang
      // only below one that is itself connected to the root.
      if (!p || !placed.count(p))
        return Damaged("the parent of node \"" + name + "\" is not a node listed before it", at);
      // Children of the root are at level 1. Level 2000 is still accepted, level 2001 refused.
      const int depth = placed[p] + 1;
      if (depth > kMaxNodeDepth)
        return Damaged("node \"" + name + "\" lies more than " + std::to_string(kMaxNodeDepth) +
                           " levels below the scene's root",
                       at);
      // From here the tree owns the node, so it leaves loose_, which the destructor would
      // otherwise delete as well.
      p->AttachChild(node);
      loose_.erase(node);
      placed[node] = depth;
      return true;
    });
    if (!ok) return false;
    // A node object that no record attached remains here; it would belong to no scene.
    if (!loose_.empty())
      return Damaged("node \"" + std::string((*loose_.begin())->GetName()) +
                         "\" has no place in the node tree",
                     in_.Offset());
    // Set last, when loose_ is known to be empty, so that a target is a node with a place in the
    // tree.
    for (const LookAt& l : lookAts) {
      INode* t = NodeAt(l.target);
      if (!t) return Damaged("a look-at target is not a node", l.at);
      l.prs->lookAtTarget = t;
    }
    return true;
  }

  bool ResolveSceneRecord(size_t at) {
    auto object = [&](int index) -> ReferenceTarget* {
      return index >= 0 && index < int(objects_.size()) ? objects_[size_t(index)] : nullptr;
    };
    ReferenceTarget* env = object(envIndex_);
    ReferenceTarget* atmos = object(atmosIndex_);
    // A number past the end gives null and fails the cast just like an object of another kind.
    // After this test the static casts below get either the right type or null.
    if ((envIndex_ >= 0 && !dynamic_cast<Texmap*>(env)) ||
        (atmosIndex_ >= 0 && !dynamic_cast<Atmospheric*>(atmos)))
      return Damaged("the environment map or the atmosphere is not one", at);
    if (viewIndex_ >= 0 && !NodeAt(viewIndex_)) return Damaged("the view node is not a node", at);
    scene_->SetEnvMap(static_cast<Texmap*>(env));
    scene_->SetAtmos(static_cast<Atmospheric*>(atmos));
    scene_->viewNode = viewIndex_ >= 0 ? NodeAt(viewIndex_) : nullptr;
    return true;
  }

  bool ReadOutput() {
    OutputSettings& o = scene_->output;
    // Names are appended as they are read, so names already in the settings must go first. Other
    // settings keep their values where the file has no chunk for them.
    o.selectedNodes.clear();
    auto fields = OutputFields(o);
    return EachChunk([&](USHORT id, size_t at) {
      IOResult r = IO_OK;
      if (id == kOutputChannels) {
        r = chunks::Get(&in_, o.gbufferChannels);
      } else if (id == kOutputSelected) {
        std::string n;
        r = chunks::GetString(&in_, n);
        o.selectedNodes.push_back(n);
      } else {
        r = chunks::GetField(&in_, id, fields);
      }
      return r == IO_OK || Damaged("an output setting has the wrong size", at);
    });
  }

  bool ReadRenderer() {
    return EachChunk([&](USHORT id, size_t at) {
      if (id == kRendererClass) {
        if (GetClass(in_, info_.rendererSuperClass, info_.rendererClass, info_.rendererName) !=
            IO_OK)
          return Damaged("the renderer class is cut short", at);
      } else if (id == kRendererChunks) {
        // The bytes are kept as they stand and not interpreted here; WriteRenderer puts them back
        // unchanged.
        std::vector<uint8_t>& b = scene_->rendererChunks;
        b.resize(in_.BytesLeftInChunk());
        if (!b.empty() && in_.Read(b.data(), ULONG(b.size())) != IO_OK)
          return ReaderFailed(in_, "", at);
      } else if (id == kRendererSetting) {
        std::string n, v;
        if (in_.ReadCString(n) != IO_OK || in_.ReadCString(v) != IO_OK)
          return Damaged("a renderer setting is cut short", at);
        // Appended in file order, and a name that occurs twice stays twice.
        scene_->rendererSettings.emplace_back(n, v);
      }
      return true;
    });
  }

  bool ReadSearchPaths() {
    return EachChunk([&](USHORT id, size_t at) {
      if (id != kSearchPath) return true;
      std::string p;
      if (chunks::GetString(&in_, p) != IO_OK) return Damaged("a search path is cut short", at);
      info_.searchPaths.push_back(p);
      return true;
    });
  }

  // Referred to and not copied: the caller's bytes must outlive the reader.
  const std::vector<uint8_t>& bytes_;
  std::string name_;
  ILoad in_;
  std::string error_;
  SavedSceneInfo info_;
  std::unique_ptr<Scene> scene_;
  std::vector<ClassEntry> classes_;
  std::vector<ReferenceTarget*> objects_;
  // For each object the offset of its chunk and the object numbers its references name.
  std::vector<std::pair<size_t, std::vector<int32_t>>> pendingRefs_;
  std::set<INode*> loose_;  // created nodes not yet in the tree
  Holder holder_;
  int rootIndex_ = -1, envIndex_ = -1, atmosIndex_ = -1, viewIndex_ = -1;
};

}  // namespace

bool SaveScene(Scene& scene, const SavedSceneInfo& info, std::vector<uint8_t>& bytes,
               std::string* error) {
  return Writer(scene, info).Write(bytes, error);
}

// The whole scene is turned into bytes before the path is touched, so a scene that cannot be saved
// leaves an existing file alone.
bool WriteSceneFile(Scene& scene, const SavedSceneInfo& info, const std::string& path,
                    std::string* error) {
  std::vector<uint8_t> bytes;
  if (!SaveScene(scene, info, bytes, error)) return false;
  return WriteFileAtomic(path, bytes.data(), bytes.size(), error);
}

// The reader lives for this call; on failure its destructor deletes what had been created and the
// result is null.
std::unique_ptr<Scene> LoadScene(const std::vector<uint8_t>& bytes, const std::string& name,
                                 SavedSceneInfo* info, std::string* error) {
  Reader reader(bytes, name);
  return reader.Read(info, error);
}

std::unique_ptr<Scene> ReadSceneFile(const std::string& path, SavedSceneInfo* info,
                                     std::string* error) {
  // Binary mode, because a translation of line ends would change bytes and offsets on platforms
  // that make one.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = path + ": cannot open the file (" + std::strerror(errno) + ")";
    return nullptr;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) {
    if (error) *error = path + ": cannot read the file";
    return nullptr;
  }
  return LoadScene(bytes, path, info, error);
}

namespace {

std::mutex gRulesMutex;
// Held in a function so that the list is constructed on first use, even if a rule is registered
// during static initialization. Callers hold gRulesMutex while they use it.
std::vector<ReferenceRule>& Rules() {
  static std::vector<ReferenceRule> rules;
  return rules;
}

// The targets the host's core classes accept in each reference.
std::optional<bool> CoreReferenceRule(ReferenceTarget* owner, int ref, ReferenceTarget* target) {
  // True or false settles the matter; nullopt, at the end, leaves it to the registered rules.
  if (dynamic_cast<INode*>(target)) return false;  // nodes live in the tree, not in references
  if (dynamic_cast<INode*>(owner)) {
    switch (ref) {
      case 0:
        return dynamic_cast<PRSControl*>(target) != nullptr;
      case 1:
        return dynamic_cast<Object*>(target) != nullptr;
      case 2:
        return dynamic_cast<Mtl*>(target) != nullptr;
      case 3:
        return dynamic_cast<FloatControl*>(target) != nullptr;
      default:
        return false;
    }
  }
  if (dynamic_cast<PRSControl*>(owner))
    return ref == 1 ? dynamic_cast<RotationControl*>(target) != nullptr
                    : dynamic_cast<Point3Control*>(target) != nullptr;
  // A parameter's controller answers values of the parameter's type.
  if (auto* pb = dynamic_cast<IParamBlock*>(owner)) {
    // Reference i of a parameter block is the controller of parameter i, so a number past the last
    // parameter has no type to compare with.
    if (ref >= pb->NumParams()) return false;
    const ParamType type = pb->GetParameterType(ref);
    return (type == TYPE_RGBA || type == TYPE_POINT3)
               ? dynamic_cast<Point3Control*>(target) != nullptr
               : dynamic_cast<FloatControl*>(target) != nullptr;
  }
  return std::nullopt;
}

}  // namespace

// A null rule and one already in the list are ignored, so registering twice does no harm. The
// rules are asked in the order they came.
void RegisterReferenceRule(ReferenceRule rule) {
  std::lock_guard<std::mutex> lock(gRulesMutex);
  std::vector<ReferenceRule>& rules = Rules();
  if (rule && std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
}

bool ReferenceAccepted(ReferenceTarget* owner, int ref, ReferenceTarget* target) {
  if (!target) return true;
  // The condition tests whether there is an answer, not what it says: a refusal by the core
  // classes is returned too, and no registered rule can overturn it.
  if (std::optional<bool> core = CoreReferenceRule(owner, ref, target)) return *core;
  // The rules run under this lock, and std::mutex cannot be locked twice by one thread, so a rule
  // must not call RegisterReferenceRule or this function.
  std::lock_guard<std::mutex> lock(gRulesMutex);
  for (ReferenceRule rule : Rules())
    if (std::optional<bool> answer = rule(owner, ref, target)) return *answer;
  // Without an answer the reference is let through; ResolveReferences still looks whether the
  // owner kept the target.
  return true;
}

// A quick test of the opening bytes. Version and checksums are not looked at, so a damaged file or
// one of another version can still give true and get its precise message from LoadScene.
bool LooksLikeSavedScene(const std::vector<uint8_t>& bytes) {
  const size_t text = 2 * CHUNK_HEADER_SIZE;
  // Covers the bytes read below, both ids and the text, so a short or empty buffer returns before
  // it is indexed.
  if (bytes.size() < text + std::strlen(kMagic)) return false;
  auto id = [&](size_t at) { return USHORT(bytes[at] | (bytes[at + 1] << 8)); };
  return id(0) == kFile && id(CHUNK_HEADER_SIZE) == kHeader &&
         std::memcmp(&bytes[text], kMagic, std::strlen(kMagic)) == 0;
}
