-- Drill: barrages only; the walls are drawn through the pack's scan-line shader.
u_execScript("patterns.lua")

local scanlines = -1
local frames = 0

function onInit()
	l_setSpeedMult(1.6)
	l_setSpeedInc(0.1)
	l_setSpeedMax(3)
	l_setRotationSpeed(0.08)
	l_setRotationSpeedInc(0.03)
	l_setRotationSpeedMax(0.35)
	l_setDelayMult(1.1)
	l_setDelayInc(-0.02)
	l_setDelayMin(0.7)
	l_setFastSpin(45)
	l_setSides(6)
	l_setSidesMin(6)
	l_setSidesMax(6)
	l_setIncTime(15)
	l_setPulseMin(75)
	l_setPulseMax(85)
	l_setPulseSpeed(1.2)
	l_setPulseSpeedR(0.8)
	l_setPulseDelayMax(8)
	l_setBeatPulseMax(15)
	l_setBeatPulseDelayMax(26.4)
	l_setRadiusMin(70)
end

function onLoad()
	-- -1 when shaders are not loaded (headless runs)
	scanlines = shdr_getShaderId("scanlines.frag")
	if scanlines ~= -1 then
		shdr_setActiveFragmentShader(4, scanlines)
	end
	e_messageAdd("drill: find the gap", 120)
	e_waitS(1)
	e_messageAdd("every ring has exactly one", 120)
end

function onUpdate(frametime)
	frames = frames + frametime
end

function onRenderStage(stage, frametime)
	shdr_setUniformF(scanlines, "time", frames)
	shdr_setUniformF(scanlines, "strength", 0.35)
end

function onStep()
	core_barrage(u_rndInt(0, l_getSides() - 1))
	core_wait(40)
end

function onIncrement()
	a_playPackSound("blip.ogg")
end
