// The built VST 3 library's MIDI mapping (IMidiMapping on its edit
// controller) as hosts and validators ask it: every controller number from
// 0 to kCtrlProgramChange and beyond, on every channel and beyond. The
// controllers 0 to 129 of channels 0 to 15 are the wrapper's hidden
// controller parameters, one each; everything else has no assignment. In
// the build with UndefinedBehaviorSanitizer a read outside the wrapper's
// table stops the test.
//
// A host of its own, with the SDK's interface headers only: the library is
// loaded with dlopen, its module entry called, a component and its edit
// controller created, initialised and connected the way a host does it.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace Steinberg
{
    namespace Vst
    {
        DEF_CLASS_IID (IComponent)
        DEF_CLASS_IID (IEditController)
        DEF_CLASS_IID (IConnectionPoint)
        DEF_CLASS_IID (IMidiMapping)
    }
}

namespace
{
    using namespace Steinberg;

    template <typename Interface>
    struct Released
    {
        Interface* object = nullptr;
        ~Released() { if (object != nullptr) object->release(); }
        Interface* operator->() const { return object; }
        explicit operator bool() const { return object != nullptr; }
    };

    template <typename Interface>
    Interface* queryFrom (FUnknown* from)
    {
        void* result = nullptr;
        if (from == nullptr || from->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    class MidiMappingOfTheBuiltLibrary : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The plug-in's log and application data stay in a folder of
            // the test's own.
            char pattern[] = "/tmp/kestrin-midi-mapping-XXXXXX";
            ASSERT_NE (mkdtemp (pattern), nullptr);
            home = pattern;
            setenv ("HOME", home.c_str(), 1);

            library = dlopen (KESTRIN_VST3_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE (library, nullptr) << dlerror();

            using ModuleEntry = bool (*) (void*);
            using GetFactory = IPluginFactory* (PLUGIN_API*) ();
            auto entry = reinterpret_cast<ModuleEntry> (dlsym (library, "ModuleEntry"));
            auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));
            ASSERT_NE (entry, nullptr);
            ASSERT_NE (getFactory, nullptr);
            ASSERT_TRUE (entry (library));
            enteredModule = true;

            factory.object = getFactory();
            ASSERT_TRUE (factory);

            // The first audio module class and the controller it names.
            for (int32 i = 0; i < factory->countClasses() && ! component; ++i)
            {
                PClassInfo info {};
                if (factory->getClassInfo (i, &info) == kResultOk
                    && std::string (info.category) == kVstAudioEffectClass)
                    factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component.object));
            }
            ASSERT_TRUE (component);
            ASSERT_EQ (component->initialize (nullptr), kResultOk);

            TUID controllerId {};
            ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
            ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid,
                                                reinterpret_cast<void**> (&controller.object)), kResultOk);
            ASSERT_TRUE (controller);
            ASSERT_EQ (controller->initialize (nullptr), kResultOk);

            componentPoint.object = queryFrom<Vst::IConnectionPoint> (component.object);
            controllerPoint.object = queryFrom<Vst::IConnectionPoint> (controller.object);
            ASSERT_TRUE (componentPoint);
            ASSERT_TRUE (controllerPoint);
            componentPoint->connect (controllerPoint.object);
            controllerPoint->connect (componentPoint.object);
            connected = true;

            mapping.object = queryFrom<Vst::IMidiMapping> (controller.object);
            ASSERT_TRUE (mapping);
        }

        void TearDown() override
        {
            releaseNow (mapping);

            if (connected)
            {
                componentPoint->disconnect (controllerPoint.object);
                controllerPoint->disconnect (componentPoint.object);
            }

            if (controller)
                controller->terminate();
            if (component)
                component->terminate();

            releaseNow (componentPoint);
            releaseNow (controllerPoint);
            releaseNow (controller);
            releaseNow (component);
            releaseNow (factory);

            if (enteredModule)
            {
                using ModuleExit = bool (*) ();
                if (auto exitModule = reinterpret_cast<ModuleExit> (dlsym (library, "ModuleExit")))
                    exitModule();
            }

            // The library stays loaded: the framework's static objects
            // outlive any module exit, as they do in hosts.
            if (! home.empty())
                std::system (("rm -rf '" + home + "'").c_str());
        }

        template <typename Interface>
        static void releaseNow (Released<Interface>& r)
        {
            if (r.object != nullptr)
                r.object->release();
            r.object = nullptr;
        }

        std::string home;
        void* library = nullptr;
        bool enteredModule = false;
        bool connected = false;
        Released<IPluginFactory> factory;
        Released<Vst::IComponent> component;
        Released<Vst::IEditController> controller;
        Released<Vst::IConnectionPoint> componentPoint, controllerPoint;
        Released<Vst::IMidiMapping> mapping;
    };
}

TEST_F (MidiMappingOfTheBuiltLibrary, EveryControllerOfEveryChannelHasItsOwnParameterAndNothingElseHasOne)
{
    std::set<Vst::ParamID> parameters, assigned;

    for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        parameters.insert (info.id);
    }

    for (int16 channel = 0; channel < 16; ++channel)
    {
        for (int number = 0; number < Vst::kCountCtrlNumber; ++number)
        {
            Vst::ParamID id = Vst::kNoParamId;
            ASSERT_EQ (mapping->getMidiControllerAssignment (0, channel, (Vst::CtrlNumber) number, id), kResultTrue)
                << "channel " << channel << ", controller " << number;
            EXPECT_NE (id, Vst::kNoParamId);
            EXPECT_TRUE (assigned.insert (id).second) << "channel " << channel << ", controller " << number;

            // The assignment is one of the controller's parameters.
            EXPECT_EQ (parameters.count (id), 1u) << "channel " << channel << ", controller " << number;
        }
    }

    EXPECT_EQ (assigned.size(), 16u * (size_t) Vst::kCountCtrlNumber);
}

TEST_F (MidiMappingOfTheBuiltLibrary, ControllersAndChannelsOutsideTheTableHaveNoAssignment)
{
    struct Case { int16 channel; int number; };
    std::vector<Case> cases;

    // kCtrlProgramChange (130), as validators ask it, and the controller
    // numbers past it, on every channel.
    for (int16 channel = 0; channel < 16; ++channel)
        for (int number : { (int) Vst::kCtrlProgramChange, (int) Vst::kCtrlProgramChange + 1, 255, 32767, -1, -32768 })
            cases.push_back ({ channel, number });

    // Channels above 15 (and below 0), with controllers inside the table.
    for (int16 channel : { (int16) 16, (int16) 17, (int16) 255, (int16) 32767, (int16) -1, (int16) -32768 })
        for (int number : { 0, 1, 64, 129, 130 })
            cases.push_back ({ channel, number });

    for (const auto& c : cases)
    {
        constexpr Vst::ParamID untouched = 0x4b535454;
        Vst::ParamID id = untouched;
        EXPECT_EQ (mapping->getMidiControllerAssignment (0, c.channel, (Vst::CtrlNumber) c.number, id), kResultFalse)
            << "channel " << c.channel << ", controller " << c.number;
        EXPECT_EQ (id, untouched) << "channel " << c.channel << ", controller " << c.number;
    }
}
