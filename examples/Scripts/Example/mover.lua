-- A component that carries its entity to and fro along the x axis and says
-- which keys it hears. The map sets its speed and label; a property is
-- declared by the comment after its default: the type word, then a caption.
Script.speed = 1.0 --float "Speed"
Script.distance = 2.0 --float "Distance"
Script.label = "mover" --string "Label"

function Script:Start()
    self.origin = self.entity:GetPosition()
    self.angle = 0
end

function Script:UpdateWorld()
    -- Time:GetSpeed() is 1 when the game runs at 60 frames a second.
    self.angle = self.angle + 3 * self.speed * Time:GetSpeed()
    local offset = Math:Sin(self.angle) * self.distance
    self.entity:SetPosition(self.origin.x + offset, self.origin.y, self.origin.z)
end

function Script:OnKeyDown(key)
    System:Print(self.label .. " heard OnKeyDown(" .. key .. ")")
end
