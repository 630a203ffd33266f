-- The engine's error handler. Every protected call the engine makes into a
-- script passes errors through LuaErrorHandler, which returns the text the
-- engine prints: the message, then the call stack, one entry per line.

function LuaErrorHandler(message)
	if type(message) ~= "string" and type(message) ~= "number" then
		message = tostring(message)
	end
	if type(debug) == "table" and type(debug.traceback) == "function" then
		return debug.traceback(message, 2)
	end
	return message
end
