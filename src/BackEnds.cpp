// The library's start-up unit: the one place that names the back ends. Each
// back end registers the creator of its driver here with one line; the driver
// interfaces and everything above them reach the back ends only through
// these creators. The factories that read saved entities back by class id
// are registered with the foundation here too. Registration is an explicit
// call rather than static initialisers, which the linker drops from a static
// library when nothing else refers to their object files.

#include "foundation/DriverSlot.h"
#include "foundation/Object.h"
#include "geometry/Model.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"
#include "network/NetworkDriver.h"
#include "network/enet/ENetNetworkDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/SoundDriver.h"
#include "sound/openal/OpenALSoundDriver.h"

namespace Quorvane
{
    namespace
    {
        template <typename Interface, typename BackEnd>
        Interface* Make()
        {
            return new BackEnd();
        }
    }

    void RegisterBackEnds()
    {
        static bool registered = false;
        if (registered) return;
        // Set first: registering a creator goes through this function again.
        registered = true;

        GraphicsDriver::SetCreator(&Make<GraphicsDriver, OpenGL2GraphicsDriver>);
        NetworkDriver::SetCreator(&Make<NetworkDriver, ENetNetworkDriver>);
        PhysicsDriver::SetCreator([]() -> PhysicsDriver* { return BulletPhysicsDriver::Create(); });
        SoundDriver::SetCreator([]() -> SoundDriver* { return OpenALSoundDriver::Create(); });

        // Saved entities are read back by class id (Object::CreateFromStream,
        // Entity::ReadKids), also before the program has made any entity.
        Object::RegisterStreamFactory(Object::PivotClass, []() -> Object* { return Pivot::Create(); });
        Object::RegisterStreamFactory(Object::ModelClass, []() -> Object* { return Model::Create(); });
        Object::RegisterStreamFactory(Object::CameraClass, []() -> Object* { return Camera::Create(); });
        Object::RegisterStreamFactory(Object::BoneClass, []() -> Object* { return Bone::Create(); });

        // The world's frame ends with the sound driver's voice assignment;
        // the first update makes the driver.
        World::GetSubsystems().updatesound = [] {
            if (SoundDriver* sound = SoundDriver::GetCurrent()) sound->Update();
        };
    }
}
