# Writes text files into one C++ source, each as a raw string constant.
# -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFILES=name1=path1,name2=path2
set(body "#include <string_view>\nnamespace ${NAMESPACE} {\n")
string(REPLACE "," ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ ${path} text)
  string(APPEND body "extern const std::string_view ${name};\nconst std::string_view ${name} = R\"__text__(${text})__text__\";\n")
endforeach()
string(APPEND body "}\n")
file(WRITE ${OUT} "${body}")
