-- A lamp that counts the pulses it is sent.
Script.flashes = 0 -- int Flashes

function Script:Flash()
    self.flashes = self.flashes + 1
end
