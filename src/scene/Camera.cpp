#include "scene/Camera.h"

#include "geometry/Batch.h"

namespace Quorvane
{
    Camera::Camera() { classid = CameraClass; }

    Camera::~Camera() noexcept(false) = default;

    std::string Camera::GetClassName() { return "Camera"; }

    void Camera::DrawBatches()
    {
        // The list is taken first: an instance added while a batch draws
        // lists its batch for the next pass instead of growing this one.
        std::vector<Batch*> listed;
        listed.swap(batches);
        for (Batch* batch : listed)
        {
            batch->Draw(this, 0);
            batch->Clear();
        }
    }
}
