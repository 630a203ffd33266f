// Entity keys, colours, intensities, material, editor flag, persistence and
// debug text.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/System.h"
#include "graphics/Material.h"

#include <vector>

namespace Quorvane
{
    namespace
    {
        // Bytes of the entity record Write produces: 16 matrix floats and 6
        // box floats. Subclasses append to it, never shorten it.
        constexpr int EntityRecordSize = (16 + 6) * 4;

        // The colour and intensity arrays share the slots 0 to 2, so each accessor calls this
        // before it indexes either of them.
        void CheckSlot(int slot)
        {
            if (slot < 0 || slot > 2) Debug::Error("Color slot out of range.");
        }

        // ReadKids compares this with the size of the next piece before reading it, so a stream
        // that ends early is noticed before the read.
        int BytesLeft(Stream* stream) { return stream->GetSize() - stream->GetPos(); }
    }

    void Entity::SetKeyValue(const std::string& key, const std::string& value)
    {
        if (key.empty()) return;
        // Storing an empty value removes the key, so CountKeys drops and GetKeyValue answers its
        // default for that key again.
        if (value.empty())
            keys.erase(key);
        else
            keys[key] = value;
    }

    std::string Entity::GetKeyValue(const std::string& key, const std::string& defaultvalue)
    {
        // A lookup with find adds nothing; indexing with the key would insert an empty entry and
        // raise CountKeys.
        auto it = keys.find(key);
        return it != keys.end() ? it->second : defaultvalue;
    }

    void Entity::ClearKeys() { keys.clear(); }

    int Entity::CountKeys() { return static_cast<int>(keys.size()); }

    std::string Entity::GetKeyName(int index)
    {
        // An index is only a position in the container's order: adding or erasing a key can shift
        // it, so don't hold one across SetKeyValue. Out of range gives an empty name, which
        // SetKeyValue never stores.
        if (index < 0 || index >= CountKeys()) return "";
        auto it = keys.begin();
        std::advance(it, index);
        return it->first;
    }

    void Entity::SetColor(const Vec4& c, int slot, bool recursive) { SetColor(c.x, c.y, c.z, c.w, slot, recursive); }

    void Entity::SetColor(float r, float g, float b, float a, int slot, bool recursive)
    {
        CheckSlot(slot);
        color[slot] = Vec4(r, g, b, a);
        // Passing true on carries the colour to the whole subtree, not just the direct children.
        if (recursive) kids.ForEach([=](Entity* child) { child->SetColor(r, g, b, a, slot, true); });
    }

    // Sets only this entity's diffuse slot and keeps its alpha: with (1, 1, 1, 0.5) stored,
    // SetColor(0, 0, 0) leaves (0, 0, 0, 0.5).
    void Entity::SetColor(float r, float g, float b) { SetColor(r, g, b, color[Color::Diffuse].w, Color::Diffuse, false); }

    Vec4 Entity::GetColor(int slot)
    {
        CheckSlot(slot);
        return color[slot];
    }

    void Entity::SetIntensity(float value, int slot, bool recursive)
    {
        CheckSlot(slot);
        intensity[slot] = value;
        if (recursive) kids.ForEach([=](Entity* child) { child->SetIntensity(value, slot, true); });
    }

    float Entity::GetIntensity(int slot)
    {
        CheckSlot(slot);
        return intensity[slot];
    }

    void Entity::SetMaterial(Material* newmaterial, bool recursive)
    {
        // The new reference is taken first, so setting the material the
        // entity already has changes nothing.
        if (newmaterial) newmaterial->AddRef();
        Material* old = material;
        material = newmaterial;
        if (old) old->Release();
        // Each entity in the subtree takes a reference of its own; null makes each one drop the
        // material it holds.
        if (recursive) kids.ForEach([newmaterial](Entity* child) { child->SetMaterial(newmaterial, true); });
    }

    // Adds no reference: a caller that keeps the pointer beyond the entity's next SetMaterial
    // needs its own.
    Material* Entity::GetMaterial() { return material; }

    void Entity::SetEditorFlag(bool flag) { editorflag = flag; }

    bool Entity::GetEditorFlag() { return editorflag; }

    void Entity::Write(Stream* stream)
    {
        // The matrix is the one relative to the parent, which fits ReadKids attaching the children
        // without keeping a global placement. Read must take the fields in this same order.
        GetMatrix(false).Write(stream);
        localaabb.min.Write(stream);
        localaabb.max.Write(stream);
    }

    void Entity::Read(Stream* stream)
    {
        mat.Read(stream);
        // The record holds no separate position, rotation or scale, so they are derived from the
        // matrix just read.
        DecomposeMatrix();
        localaabb.min.Read(stream);
        localaabb.max.Read(stream);
        // Only the two corners are stored; whatever else the box keeps is worked out once both are
        // in.
        localaabb.Update();
    }

    void Entity::WriteKids(Stream* stream)
    {
        stream->WriteInt(kids.Count());
        for (Entity* child = kids.Front(); child; child = decltype(kids)::Next(child))
        {
            // The class id goes before the record because ReadKids needs it to create the object
            // that then reads the rest.
            stream->WriteInt(child->GetClass());
            child->Write(stream);
        }
    }

    void Entity::ReadKids(Stream* stream)
    {
        // Everything is read before anything is attached, so a damaged
        // stream leaves this entity as it was.
        std::vector<Entity*> read;
        auto fail = [&read](const std::string& line) {
            // Entities in the list have no parent yet, so releasing them here is what keeps a
            // failed load from leaking them.
            for (Entity* entity : read) entity->Release();
            Print(line);
        };
        if (BytesLeft(stream) < 4) return fail("Error: Failed to read child entities.");
        int count = stream->ReadInt();
        // A child takes at least 4 + 88 = 92 bytes, so with 200 bytes left a count above 2 is
        // refused before it can size the reserve below.
        if (count < 0 || count > BytesLeft(stream) / (4 + EntityRecordSize))
            return fail("Error: Failed to read child entities.");
        read.reserve(count);
        for (int n = 0; n < count; ++n)
        {
            // Checked again for each child, since a subclass may read more than the base record
            // and use up what the count check relied on.
            if (BytesLeft(stream) < 4 + EntityRecordSize) return fail("Error: Failed to read child entities.");
            int id = stream->ReadInt();
            Object::StreamFactory factory = nullptr;
            // Only these ids reach a factory, which also keeps the cast to Entity below valid;
            // other ids leave the factory null and fail.
            if (id == PivotClass || id == ModelClass || id == CameraClass || id == BoneClass) factory = Object::GetStreamFactory(id);
            // A camera needs a graphics driver that makes cameras.
            Entity* entity = factory ? static_cast<Entity*>(factory()) : nullptr;
            if (!entity) return fail("Error: Invalid class id " + std::to_string(id));
            read.push_back(entity);
            entity->Read(stream);
        }
        // Parenting puts each child in front: attached last to first, the
        // children keep the order they were written in.
        for (auto it = read.rbegin(); it != read.rend(); ++it) (*it)->SetParent(this, false);
    }

    bool Entity::Save(const std::string& path)
    {
        Stream* stream = FileSystem::WriteFile(path);
        if (!stream) return false;
        const unsigned char header[4] = {'M', 'D', 'L', 0};
        stream->Write(header, 4);
        stream->WriteInt(0);
        Write(stream);
        bool written = !stream->HasWriteError();
        // Close stands first so that it runs even after a write error; the result is true only if
        // both the writes and the close succeeded.
        written = stream->Close() && written;
        stream->Release();
        return written;
    }

    std::string Entity::Debug()
    {
        std::string text = "{0xhexaddress=" + GetAddress(this) + ",position=" + position.Debug() +
                           ",rotation=" + rotation.Debug() + ",scale=" + scale.Debug() + ",mat=" + mat.Debug() +
                           ",localaabb=" + localaabb.Debug() + ",aabb=" + aabb.Debug() +
                           ",recursiveaabb=" + recursiveaabb.Debug() + ",color={0=" + color[0].Debug() +
                           ",1=" + color[1].Debug() + ",2=" + color[2].Debug() + "},parent=" + GetAddress(parent) +
                           ",kids={";
        int index = 0;
        for (Entity* child = kids.Front(); child; child = decltype(kids)::Next(child), ++index)
        {
            // The comma goes before every child but the first, giving [0]=...,[1]=... with no
            // trailing one. Children appear by address only, so the text does not descend into the
            // subtree.
            if (index > 0) text += ",";
            text += "[" + std::to_string(index) + "]=" + GetAddress(child);
        }
        return text + "}}";
    }
}
