-- Orbit: the core pack's pattern mix, messages on the event timeline, a side change at every
-- increment (5 to 7 sides) and this pack's own sound for messages and side changes.
u_execDependencyScript("qvexamples", "Core Patterns", "Quorvane examples", "patterns.lua")

function onInit()
	l_setSpeedMult(1.55)
	l_setSpeedInc(0.1)
	l_setSpeedMax(3.2)
	l_setRotationSpeed(0.1)
	l_setRotationSpeedInc(0.04)
	l_setRotationSpeedMax(0.5)
	l_setDelayMult(1.2)
	l_setDelayInc(-0.02)
	l_setFastSpin(60)
	l_setSides(6)
	l_setSidesMin(5)
	l_setSidesMax(7)
	l_setIncTime(15)
	l_setPulseMin(75)
	l_setPulseMax(85)
	l_setPulseSpeed(1.2)
	l_setPulseSpeedR(0.8)
	l_setPulseDelayMax(8)
	l_setBeatPulseMax(16)
	l_setBeatPulseDelayMax(24)
	l_setRadiusMin(70)
end

function onLoad()
	a_overrideBeepSound("ding.ogg")
	e_messageAdd("orbit the centre", 120)
	e_waitS(2)
	e_messageAdd("the sides change at every increment", 150)
	e_waitUntilS(45)
	e_messageAddImportant("45 seconds", 120)
end

function onStep()
	core_random_pattern()
end

function onIncrement()
	-- a sound of the core pack, named by that pack's id and the file name
	a_playSound("qvexamples_Quorvane_examples_Core_Patterns_1_blip.ogg")
	u_log("increment " .. l_getCurrentIncrements() .. " with " .. l_getSides() .. " sides")
	if l_getCurrentIncrements() == 3 then
		-- the second half of the tune from the third increment on
		a_setMusicSegment("showcase21", 2)
	end
end
