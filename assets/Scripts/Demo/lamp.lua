-- A lamp that counts the pulses it is sent: the count is the entity's
-- "flashes" key, and the lamp burns bright after every odd pulse.
Script.flashes = 0 -- int Flashes

function Script:Flash()
    self.flashes = self.flashes + 1
    self.entity:SetKeyValue("flashes", tostring(self.flashes))
    if self.flashes % 2 == 1 then
        self.entity:SetIntensity(2)
    else
        self.entity:SetIntensity(1)
    end
end
